/*
 * Reads an agent's memory settings out of its definition text, falling back to default settings
 * when the text is empty or unparsable.
 */
#include "agent/memory/memory_topics.h"

#include "qapp/agent/agent_config.h"

namespace orvo::agent::memory {

qapp::agent::MemoryConfig agent_memory_settings(std::string_view definition_json) {
    if (definition_json.empty()) return {};
    auto config = qapp::agent::parse_agent_config(definition_json);
    if (!config) return {};
    return std::move(config->memory);
}

}  // namespace orvo::agent::memory
