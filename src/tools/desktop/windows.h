#pragma once
// The window resource: lists the session's top-level windows and focuses,
// minimises, maximises, resizes, moves or closes the first window of an
// application, through the window manager (EWMH).
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/x11_windows.h"
#include "tools/tool.h"

namespace orvo::tools::desktop {

ToolResult handle_window(std::string_view action, const nlohmann::json& input);

// The command name of the window's process (/proc/PID/comm), else its
// WM_CLASS instance.
std::string command_of(const platform::X11Window& w);

}  // namespace orvo::tools::desktop
