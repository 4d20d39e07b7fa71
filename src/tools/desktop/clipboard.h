#pragma once
// The clipboard and notification resources: the X11 clipboard (the
// CLIPBOARD selection) through xclip, notifications through the session
// bus's notification server, alerts as a zenity warning.
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tools/tool.h"

namespace orvo::tools::desktop {

ToolResult handle_clipboard(std::string_view action, const nlohmann::json& input);
ToolResult handle_notification(std::string_view action, const nlohmann::json& input);

}  // namespace orvo::tools::desktop
