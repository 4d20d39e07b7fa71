/*
 * Builds prompt text and session keys by plain concatenation, leaving out the separators of absent
 * parts.
 */
#include "agent/routing/run_texts.h"

namespace orvo::agent::routing {

std::string with_memory_context(std::string_view prompt, std::string_view memory) {
    std::string out(prompt);
    if (!memory.empty()) {
        out += "\n\n# Memory context\n";
        out += memory;
    }
    return out;
}

std::string agent_session_key(std::string_view agent_id, std::string_view name) {
    if (agent_id.empty()) return std::string(name);
    std::string out = "agent:" + std::string(agent_id);
    if (!name.empty()) out += ":" + std::string(name);
    return out;
}

std::string cloud_session_key(std::string_view kind, std::string_view rest) {
    // Without this check an empty `rest` would give a key like "orvoai:k:", shared by all
    // conversations of that kind.
    if (kind.empty() || rest.empty()) return {};
    return "orvoai:" + std::string(kind) + ":" + std::string(rest);
}

}  // namespace orvo::agent::routing
