/*
 * Starts a binding's workflow at a fixed interval for as long as the clock's sleep returns true.
 * Each beat passes a row of checks: time window, active binding, no earlier run of the binding, no
 * run of the agent. The first check that fails drops the beat, and the loop sleeps a full period
 * again. Store errors in these checks let the beat through.
 */
#include "agent/agent_worker/trigger_tasks.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "db/agent_workflow_queries.h"
#include "db/workflow_queries.h"
#include "db/workflow_run_queries.h"

namespace orvo::agent::worker {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_agent::agent_worker::heartbeat");
    return l;
}

bool binding_active(const WorkerServices& services, const BindingContext& binding) {
    auto active = db::is_agent_workflow_active(*services.store, binding.agent_id, binding.binding_name);
    return !active || *active;  // a failed read counts as active
}

}  // namespace

void run_heartbeat_task(const WorkerServices& services, WorkerClock& clock, const BindingContext& binding,
                        const HeartbeatSpec& spec, const core::CancellationToken& token) {
    const auto period = std::chrono::milliseconds(std::chrono::seconds(spec.interval_secs));
    // Sleeping comes first, so the first beat falls one period after the start. The time spent in
    // the body adds to the spacing, and missed beats are not made up.
    while (clock.sleep_for(period, token)) {
        if (!heartbeat_window_open(spec, clock.local_secs_of_day())) continue;
        // Asked anew on each beat, so switching the binding off or on takes effect without
        // restarting this task.
        if (!binding_active(services, binding)) continue;
        // The binding's previous run still going: this beat is skipped. A
        // check that cannot be made does not hold the beat back.
        auto running = db::has_running_binding_run(*services.store, db::agent_workflow_run_id(binding.agent_id),
                                                   binding.binding_name);
        if (!running) {
            log().warn("failed to check running runs, proceeding anyway",
                       {{"agent", binding.agent_id}, {"binding", binding.binding_name},
                        {"error", running.error().to_string()}});
        } else if (*running) {
            log().debug("heartbeat skipped: previous run still active",
                        {{"agent", binding.agent_id}, {"binding", binding.binding_name}});
            continue;
        }
        // Wider than the check before it, which looks at this binding alone. The hook may be
        // empty, and then the beat goes ahead.
        if (services.agent_has_run && services.agent_has_run(binding.agent_id)) {
            log().debug("agent has a run going, skipping heartbeat",
                        {{"agent", binding.agent_id}, {"binding", binding.binding_name}});
            continue;
        }
        // A failed start is only logged; the next attempt comes with the next beat that passes the
        // checks.
        auto run = services.start_run(TriggeredRun{*binding.definition, binding.inputs, "heartbeat",
                                                   binding.binding_name, binding.agent_id, binding.emit_name});
        if (run) {
            log().info("heartbeat run started",
                       {{"agent", binding.agent_id}, {"binding", binding.binding_name}, {"run_id", *run}});
        } else {
            log().warn("heartbeat run failed to start",
                       {{"agent", binding.agent_id}, {"binding", binding.binding_name}, {"error", run.error()}});
        }
    }
}

}  // namespace orvo::agent::worker
