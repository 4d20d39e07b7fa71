#pragma once
// The server's start-up as a table of named steps, run in order by
// run_server. A step that ends the run returns its error; every other step
// logs what went wrong and lets the start go on. Steps whose services are not
// part of this build yet are named steps that do nothing.
#include <span>

#include "server/startup_context.h"
#include "types/error.h"

namespace orvo::server {

// The 42 steps in the order they run.
std::span<const StartupStep> startup_steps();

// Runs `steps` in order; stops at the first failure of a step that ends the
// run and returns it. A failure of any other step is logged and skipped.
types::Result<void> run_startup_steps(StartupContext& ctx, std::span<const StartupStep> steps);

}  // namespace orvo::server
