#pragma once
// The start-up step of the runner's plumbing: the one plugin hook registry
// and the objective tracking every run shares, then the table of tool calls
// waiting for the user.
#include "server/startup_context.h"
#include "types/error.h"

namespace orvo::server {

// Sets `hooks`, `objectives` and `pending_approvals`.
types::Result<void> hooks_step(StartupContext& ctx);

}  // namespace orvo::server
