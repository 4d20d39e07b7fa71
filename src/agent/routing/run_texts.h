#pragma once
// Small texts of the run loop: a run's own system prompt with the turn's
// memory context, and a printable chat id for a session whose chat could
// not be resolved; and the session keys of agent and cloud conversations.
#include <string>
#include <string_view>

namespace orvo::agent::routing {

// `prompt`, then "\n\n# Memory context\n" and `memory` when that is not empty.
std::string with_memory_context(std::string_view prompt, std::string_view memory);

// The resolved chat id, or "(unresolved, fallback=chat-{id})".
template <class Resolved>
std::string unresolved_chat_label(const Resolved& resolved, std::string_view id) {
    if (resolved) return std::string(*resolved);
    return "(unresolved, fallback=chat-" + std::string(id) + ")";
}

// "agent:{agent}:{name}", "agent:{agent}" without a name, the name alone
// without an agent. No escaping: a ':' in the name adds segments.
std::string agent_session_key(std::string_view agent_id, std::string_view name);
// "orvoai:{kind}:{rest}", or "" when either is empty (no cloud key applies).
std::string cloud_session_key(std::string_view kind, std::string_view rest);

}  // namespace orvo::agent::routing
