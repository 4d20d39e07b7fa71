#include "server/scheduler/scheduler_startup.h"

#include "agent/definitions/active_agents.h"
#include "agent/runner.h"
#include "core/log.h"
#include "server/app_state.h"
#include "server/runs/lane_queue.h"
#include "server/scheduler/clock.h"
#include "server/scheduler/task_handlers.h"

namespace orvo::server {

std::unique_ptr<Scheduler> start_scheduler(std::shared_ptr<db::Store> store, std::shared_ptr<EventHub> hub,
                                           TaskRunners runners, SubsystemRegistries into, SchedulerOptions options) {
    auto dispatcher = std::make_shared<TaskDispatcher>(store, system_clock(), std::move(hub), std::move(runners));
    register_task_handlers(store, dispatcher, into.handlers);
    auto scheduler = std::make_unique<Scheduler>(std::move(store), std::move(dispatcher), options);
    scheduler->start();
    return scheduler;
}

std::unique_ptr<Heartbeat> start_heartbeat(const AppState& state, HeartbeatOptions options) {
    if (!state.store) return nullptr;
    HeartbeatDeps deps;
    deps.store = state.store;
    deps.clock = system_clock();
    if (auto active = state.agents.active) {
        deps.agent_exists = [active](const std::string& id) {
            auto agents = active->agents.read();
            return agents->contains(id);
        };
    }
    deps.start_run = [runner = state.runs.runner,
                      lanes = std::weak_ptr<LaneManager>(state.runs.lanes)](HeartbeatRun run) {
        if (!runner) return;
        LaneTask task;
        task.task_id = run.session_key;
        task.lane = "heartbeat";
        task.description = "heartbeat:" + run.session_key;
        task.work = [runner, run] {
            agent::RunRequest req;
            req.session_key = run.session_key;
            req.prompt = run.prompt;
            req.channel = "heartbeat";
            req.agent_id = run.agent_id;
            req.origin = tools::Origin::System;
            req.unattended = true;
            auto events = runner->run(std::move(req));
            if (!events) {
                static const core::Logger log("orvo_server::heartbeat");
                log.warn("heartbeat run refused", {{"session", run.session_key}, {"error", events.error().message}});
                return;
            }
            while (auto e = events->recv()) {
                if (agent::is_done(*e)) break;
            }
        };
        auto manager = lanes.lock();
        enqueue_on_lane(manager.get(), "heartbeat", std::move(task));
    };
    auto heartbeat = std::make_unique<Heartbeat>(std::move(deps), options);
    heartbeat->start();
    return heartbeat;
}

}  // namespace orvo::server
