#pragma once
// The work tool's view of the workflow manager: the calling agent's
// bindings and the standalone workflows, never another agent's bindings or
// runs.
#include <memory>

#include "tools/workflows/workflow_ops.h"

namespace orvo::tools {
class InstallServicesSlot;
}

namespace orvo::server {

class WorkflowManager;

// Installs from a code go through the code installer over the services in
// `installs` (filled once start-up has built them; none or empty: refused).
std::shared_ptr<const tools::WorkflowOps> make_work_tool_ops(
    std::shared_ptr<WorkflowManager> manager, std::shared_ptr<const tools::InstallServicesSlot> installs = nullptr);

}  // namespace orvo::server
