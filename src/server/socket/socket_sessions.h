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

// The agent a surface belongs to: the second ':'-separated segment of its
// id ("abc:agent7:panel" -> "agent7"); nothing when that segment is missing
// or empty.
std::optional<std::string> surface_agent_id(std::string_view surface_id);

}  // namespace orvo::server
