#include "server/scheduler/scheduler_startup.h"

#include "agent/definitions/active_agents.h"
#include "agent/runner.h"
#include "core/log.h"
#include "server/runs/lane_queue.h"
#include "server/scheduler/clock.h"
#include "server/scheduler/task_handlers.h"
#include "tools/event_tool/event_tool.h"

namespace orvo::server {

std::unique_ptr<Scheduler> start_scheduler(std::shared_ptr<db::Store> store, std::shared_ptr<EventHub> hub,
                                           TaskRunners runners, SubsystemRegistries into, SchedulerOptions options) {
    auto dispatcher = std::make_shared<TaskDispatcher>(store, system_clock(), std::move(hub), std::move(runners));
    register_task_handlers(store, dispatcher, into.handlers);
    auto scheduler = std::make_unique<Scheduler>(std::move(store), std::move(dispatcher), options);
    scheduler->start();
    return scheduler;
}

std::unique_ptr<Scheduler> start_scheduled_tasks(ScheduledTaskParts parts, SubsystemRegistries into) {
    if (!parts.store) return nullptr;
    TaskRunners runners = std::move(parts.workflow_runners);
    runners.agent =
        agent_task_runner(parts.runner, parts.run_registry, parts.hub, parts.store, std::move(parts.channel_bridges));
    if (parts.agent_tasks && runners.agent) {
        // The event tool's run of an agent task goes the scheduler's way.
        parts.agent_tasks->set(
            [agent = runners.agent](const db::CronJob& job) -> std::expected<std::string, std::string> {
                auto outcome = agent(job, core::CancellationToken::none());
                if (outcome.success) return outcome.output;
                return std::unexpected(outcome.error.value_or(outcome.output));
            });
    }
    return start_scheduler(std::move(parts.store), std::move(parts.hub), std::move(runners), into);
}

std::unique_ptr<Heartbeat> start_heartbeat(const HeartbeatParts& parts, HeartbeatOptions options) {
    if (!parts.store) return nullptr;
    HeartbeatDeps deps;
    deps.store = parts.store;
    deps.clock = system_clock();
    if (auto active = parts.active_agents) {
        deps.agent_exists = [active](const std::string& id) {
            auto agents = active->agents.read();
            return agents->contains(id);
        };
    }
    deps.start_run = [runner = parts.runner, lanes = std::weak_ptr<LaneManager>(parts.lanes)](HeartbeatRun run) {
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
