/*
 * Puts a new pending-approvals table into the start-up state; the step never returns an error.
 */
#include "server/approvals/approval_startup.h"

#include "agent/approval_wait.h"

namespace orvo::server {

types::Result<void> approvals_step(StartupContext& ctx) {
    ctx.state.pending_approvals = agent::PendingApprovals::create();
    return {};
}

}  // namespace orvo::server
