#pragma once
// The os tool's app resource: applications by their .desktop entries
// (launch, info) and by their windows in the X11 session (list, activate,
// hide, quit, quit_all, frontmost).
#include <nlohmann/json_fwd.hpp>

#include "tools/tool.h"

namespace orvo::tools::os {

ToolResult run_app_action(const nlohmann::json& input);

}  // namespace orvo::tools::os
