#pragma once
// The `exit` tool, offered only to workflow activities: it answers the
// workflow end marker followed by the reason, and the engine ends the run
// as "exited" with that reason.
#include <memory>
#include <string_view>

#include "tools/tool.h"

namespace orvo::tools {

// The prefix of a result that ends a workflow run cleanly.
inline constexpr std::string_view workflow_exit_marker = "__WORKFLOW_EXIT__:";

std::shared_ptr<Tool> make_exit_tool();

}  // namespace orvo::tools
