#pragma once
// The /ws frames that act on a conversation ("session_reset",
// "session_compact", "restore_version") or on an agent-to-UI surface ("a2ui_close",
// "a2ui_action"). They report through the client event hub, never on the
// socket.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "types/error.h"

namespace orvo::server {

struct AppState;

// Handles the frame when `type` is one of those above; false otherwise.
bool handle_session_frame(const AppState& state, const std::string& type, const nlohmann::json& frame);

// The id of the session stored under the key; NotFound when there is none.
types::Result<std::string> find_session_id(const AppState& state, const std::string& session_key);

// Moves the session's conversation to a new, empty chat titled "New Chat"
// and starts its counters again; gives the new chat's id.
types::Result<std::string> start_new_session_chat(const AppState& state, const std::string& session_id);

// The agent a surface belongs to: the second ':'-separated segment of its
// id ("abc:agent7:panel" -> "agent7"); nothing when that segment is missing
// or empty.
std::optional<std::string> surface_agent_id(std::string_view surface_id);

}  // namespace orvo::server
