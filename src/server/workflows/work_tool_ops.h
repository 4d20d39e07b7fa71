#pragma once
// The work tool's view of the workflow manager: the calling agent's
// bindings and the standalone workflows, never another agent's bindings or
// runs.
#include <memory>

#include "tools/workflows/workflow_ops.h"

namespace orvo::server {

class WorkflowManager;

std::shared_ptr<const tools::WorkflowOps> make_work_tool_ops(std::shared_ptr<WorkflowManager> manager);

}  // namespace orvo::server
