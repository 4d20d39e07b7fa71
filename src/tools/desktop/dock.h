#pragma once
// The dock and shortcut resources as this desktop has them: the dock's
// applications are the programs that show a window, its recent ones those
// the desktop recorded as having opened files; shortcuts are the desktop's
// application launchers (.desktop entries).
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tools/tool.h"

namespace orvo::tools::desktop {

ToolResult handle_dock(std::string_view action, const nlohmann::json& input);
ToolResult handle_shortcut(std::string_view action, const nlohmann::json& input);

}  // namespace orvo::tools::desktop
