/*
 * Builds the structured runner and the orchestrator from the runner, tools, lanes and store
 * already in the app state. The orchestrator goes into its slot before recovery starts, and a slot
 * that refuses it ends the start-up with a warning and no recovery. Re-runs reach the lanes
 * through a weak pointer, so the callback does not keep the lane manager alive.
 */
#include "server/orchestration/orchestrator_startup.h"

#include <chrono>

#include "agent/orchestration/orchestrator.h"
#include "agent/orchestration/structured_runner.h"
#include "agent/runner.h"
#include "core/log.h"
#include "server/runs/lane_queue.h"

namespace orvo::server {
namespace {

// Re-runs go on their lane under the lanes' limits.
agent::orchestration::LaneEnqueue lane_enqueue(std::weak_ptr<LaneManager> lanes) {
    return [lanes](std::string lane, std::string label, std::function<void()> work) {
        auto manager = lanes.lock();
        const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
        // A clock set before 1970 counts as 0, so the number in the task id is never negative:
        // lane "x" at 5 ns gives "x-5".
        const auto ns = std::max<std::int64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count(), 0);
        LaneTask task;
        task.task_id = lane + "-" + std::to_string(ns);
        task.lane = lane;
        task.description = std::move(label);
        task.work = [work = std::move(work)] { work(); };
        task.warn_after = std::chrono::milliseconds(2000);
        enqueue_on_lane(manager.get(), lane, std::move(task));
    };
}

}  // namespace

void start_orchestrator(AppState& state) {
    if (!state.runner) return;
    state.structured_runner = std::make_shared<agent::orchestration::StructuredAgent>(
        state.runner->services().providers, state.tools, state.runner->services().concurrency);
    // An existing slot is kept, because code already holding it would not see an orchestrator put
    // in a new one.
    if (!state.orchestrator_slot) state.orchestrator_slot = std::make_shared<tools::OrchestratorSlot>();
    agent::orchestration::OrchestratorOptions options;
    if (state.lanes) options.enqueue = lane_enqueue(state.lanes);
    state.orchestrator = std::make_shared<agent::orchestration::Orchestrator>(state.runner, state.store, options);
    if (auto r = state.orchestrator_slot->set(state.orchestrator); !r) {
        core::Logger("orvo_server").warn(r.error());
        return;
    }
    state.orchestrator->recover();
}

}  // namespace orvo::server
