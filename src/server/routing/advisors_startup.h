#pragma once
// The advisors at start-up: the data directory's "advisors" folder (made
// here, so that it can be watched from the first start on), the registry
// loaded from its ADVISOR.md files and the stored advisors, the watch that
// reloads it after changes, and the deliberation the `agent` tool is given,
// over the runner's own provider list (built only when that list holds a
// provider).
#include "server/startup_context.h"
#include "types/error.h"

namespace orvo::server {

// Sets `advisor_loader`, `advisor_watcher` (when the folder can be watched)
// and, with a provider, `advisor_runner`.
types::Result<void> advisors_step(StartupContext& ctx);

}  // namespace orvo::server
