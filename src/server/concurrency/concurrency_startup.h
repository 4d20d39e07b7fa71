#pragma once
// The concurrency limits at start-up: the controller sized from
// MaxConcurrentRuns, its first ceiling from available memory, and the
// resource probe that keeps the ceiling current.
#include "server/startup_context.h"
#include "types/error.h"

namespace orvo::server {

// Sets `concurrency` and `resource_probe`; the runner is handed the
// controller when the application state is assembled.
types::Result<void> concurrency_limits_step(StartupContext& ctx);

}  // namespace orvo::server
