#pragma once
// The /ws frames that act on a conversation ("session_reset",
// "session_compact", "restore_version") or on an agent-to-UI surface ("a2ui_close",
// "a2ui_action"). They report through the client event hub, never on the
// socket. Their rows are session_frames() (frame_table.h).
#include <optional>
#include <string>
#include <string_view>

#include "types/error.h"

namespace orvo::server {

// The agent a surface belongs to: the second ':'-separated segment of its
// id ("abc:agent7:panel" -> "agent7"); nothing when that segment is missing
// or empty.
std::optional<std::string> surface_agent_id(std::string_view surface_id);

}  // namespace orvo::server
