#pragma once
// The capture resource's "see": a screenshot, then the interface elements
// of an application's front window, each with a short id ("B1") kept as a
// snapshot that later input actions can aim at. The answer is a JSON summary
// of the elements with the screenshot as its image.
#include <nlohmann/json_fwd.hpp>

#include "platform/desktop/desktop_backend.h"
#include "tools/tool.h"

namespace orvo::tools::desktop {

struct DesktopTool;

ToolResult handle_see(const nlohmann::json& input, DesktopTool& tool, platform::DesktopBackend& desk);

}  // namespace orvo::tools::desktop
