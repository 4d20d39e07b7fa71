#pragma once
// The server's start-up as a table of named steps, run in order by
// run_server, and the shutdown table of the stops that follow it. A step
// that ends the run returns its error; every other step logs what went
// wrong and lets the start go on. A row may be made of sub-steps (30.1,
// 30.2, ...), each under its own policy. A row without a run function
// keeps its place in the order for work that runs at the later row its
// name gives.
//
// A subsystem's start is a start_<name> call in its own folder; it adds a
// row (or a part of one) to the tables in startup_steps.cpp, whose step
// (state_steps.h up to the state's assembly, task_steps.h for the background
// tasks) hands it its inputs from the context and keeps its handle, and,
// when it has something to stop, a row of the shutdown table.
#include <span>

#include "server/startup_context.h"
#include "types/error.h"

namespace orvo::server {

// The 42 steps in the order they run.
std::span<const StartupStep> startup_steps();

// The stops in the order they run: lanes, the stale-run expiry, the
// scheduler, the heartbeat, the runs, the orchestrator slot, the token
// refresher, the MCP bridge, the background shell sessions, the agents and
// plugin watchers, the listener.
std::span<const ShutdownStep> shutdown_steps();

// Runs `steps` in order, passing over a row without a run function; stops
// at the first failure of a step that ends the run and returns it. A
// failure of any other step is logged and skipped.
types::Result<void> run_startup_steps(StartupContext& ctx, std::span<const StartupStep> steps);

// A row's parts in order, each under its own policy: a part that ends the
// run stops the row and its failure is the row's; any other failing part is
// logged ("startup step failed", with the part's name and its sub-number
// such as "30.1") and the row goes on.
types::Result<void> run_step_parts(StartupContext& ctx, int row, std::span<const StartupStep> parts);

template <int Row, const auto& Parts>
types::Result<void> run_row_parts(StartupContext& ctx) {
    return run_step_parts(ctx, Row, Parts);
}

// The table row `Row` made of the sub-steps `Parts` (an array with static
// storage): row_of<30, kAdvisorsAndMemory>("advisors, ...", OnFailure::Logged).
template <int Row, const auto& Parts>
constexpr StartupStep row_of(std::string_view name, OnFailure on_failure) {
    return {Row, name, on_failure, run_row_parts<Row, Parts>, Parts};
}

// Runs every stop once, in order.
void run_shutdown_steps(StartupContext& ctx, std::span<const ShutdownStep> stops);

// The start-up steps, then the stops, whether serving ended or a step ended
// the run half-way; the start-up's result.
types::Result<void> run_server_steps(StartupContext& ctx, std::span<const StartupStep> steps,
                                     std::span<const ShutdownStep> stops);

}  // namespace orvo::server
