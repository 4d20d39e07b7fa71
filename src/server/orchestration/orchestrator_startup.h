#pragma once
// The start-up of sub-agent orchestration: the orchestrator over the
// runner and the store, put in the slot the `agent` tool reads, and the
// recovery of unfinished sub-agent tasks (re-runs go on their lanes); then
// the structured sub-agent runner for tool code.
#include "server/app_state.h"

namespace orvo::server {

// Needs the runner; without one (a failed earlier step) nothing happens.
void start_orchestrator(AppState& state);

}  // namespace orvo::server
