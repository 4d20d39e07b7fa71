#pragma once
// The space resource: the window manager's virtual desktops, listed and
// switched.
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tools/tool.h"

namespace orvo::tools::desktop {

ToolResult handle_space(std::string_view action, const nlohmann::json& input);

}  // namespace orvo::tools::desktop
