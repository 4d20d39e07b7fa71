#include "server/hooks/hooks_startup.h"

#include <memory>

#include "agent/objective.h"
#include "qapp/hook_registry.h"
#include "server/approvals/approval_startup.h"

namespace orvo::server {

types::Result<void> hooks_step(StartupContext& ctx) {
    // No hook is registered until plugin processes exist: every hook point
    // of a run then costs one check.
    ctx.state.hooks = std::make_shared<qapp::HookRegistry>();
    ctx.state.objectives = std::make_shared<agent::ObjectiveTracker>();
    return approvals_step(ctx);
}

}  // namespace orvo::server
