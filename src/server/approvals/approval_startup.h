#pragma once
// The start-up step that makes the one table of tool calls waiting for the
// user: the runner's gates wait on it and the socket's "approval_response"
// answers through it.
#include "server/startup_context.h"
#include "types/error.h"

namespace orvo::server {

// Sets `pending_approvals`.
types::Result<void> approvals_step(StartupContext& ctx);

}  // namespace orvo::server
