#pragma once
// The capture resource's screenshot: the screen, or a region of it, as an
// image result (a PNG under quality "high", else a narrowed JPEG).
#include <nlohmann/json_fwd.hpp>

#include "platform/desktop/desktop_backend.h"
#include "tools/tool.h"

namespace orvo::tools::desktop {

ToolResult capture_screenshot(const nlohmann::json& input, platform::DesktopBackend& desk);

}  // namespace orvo::tools::desktop
