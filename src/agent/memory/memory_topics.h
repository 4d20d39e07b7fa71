#pragma once
// The memory settings an agent declares in its stored definition (the agents
// row's frontmatter, the agent.json text): "memory": {"context_isolated",
// "topics": [{"slug", "description"}, ...]}, read with parse_agent_config.
#include <string_view>

#include "qapp/agent/agent_records.h"

namespace orvo::agent::memory {

// The definition's memory settings; a definition that does not read (or an
// empty text) gives the defaults: not isolated, no topics.
qapp::agent::MemoryConfig agent_memory_settings(std::string_view definition_json);

}  // namespace orvo::agent::memory
