#pragma once
// The `work` tool: an agent lists, creates, deletes, installs and runs its
// own workflows from a conversation, through the workflow manager.
#include <memory>

#include "tools/tool.h"
#include "tools/workflows/workflow_ops.h"

namespace orvo::tools {

// None without the manager's operations.
std::shared_ptr<Tool> make_work_tool(std::shared_ptr<const WorkflowOps> ops);

}  // namespace orvo::tools
