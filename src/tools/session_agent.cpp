/*
 * Takes the agent id out of a session key by trimming a view from the left and copying just the
 * id: "subagent:agent:a1:main" gives "a1" with the skip, none without it.
 */
#include "tools/session_agent.h"

namespace orvo::tools {

std::optional<std::string> session_agent_id(std::string_view key, bool skip_subagent_prefix) {
    constexpr std::string_view sub = "subagent:";
    constexpr std::string_view agent = "agent:";
    if (skip_subagent_prefix) {
        while (key.starts_with(sub)) key.remove_prefix(sub.size());
    }
    if (!key.starts_with(agent)) return std::nullopt;
    key.remove_prefix(agent.size());
    auto id = key.substr(0, key.find(':'));
    if (id.empty()) return std::nullopt;
    return std::string(id);
}

}  // namespace orvo::tools
