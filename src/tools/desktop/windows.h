#pragma once
// The window resource: lists the session's top-level windows and focuses,
// minimises, maximises, resizes, moves or closes the first window of an
// application, through the window manager (EWMH).
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tools/tool.h"

namespace orvo::tools::desktop {

ToolResult handle_window(std::string_view action, const nlohmann::json& input);

}  // namespace orvo::tools::desktop
