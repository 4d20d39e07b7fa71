#pragma once
// The scheduler's start: the task dispatcher (shared with the task routes,
// so a run asked by hand and a scheduled one are the same run), the task
// routes over it and the scheduler's background task, which is returned.
#include <memory>

#include "server/http/subsystem_registries.h"
#include "server/scheduler/agent_task_run.h"
#include "server/scheduler/heartbeat.h"
#include "server/scheduler/scheduler.h"
#include "server/scheduler/task_dispatch.h"

namespace orvo::agent {
struct ActiveAgents;
class Runner;
}  // namespace orvo::agent
namespace orvo::tools {
class AgentTaskRunnerSlot;
}

namespace orvo::server {

class EventHub;
class LaneManager;
class RunRegistry;

// Workflows and agent bindings run once a workflow runner fills `runners`;
// until then those tasks fail with "automation is disabled".
std::unique_ptr<Scheduler> start_scheduler(std::shared_ptr<db::Store> store, std::shared_ptr<EventHub> hub,
                                           TaskRunners runners, SubsystemRegistries into,
                                           SchedulerOptions options = {});

// What the scheduled tasks run over: the agent tasks through the runner
// (their answers posted to a bound channel's bridge), the workflows' runners
// (empty without a manager) and the event tool's slot for its agent tasks.
struct ScheduledTaskParts {
    std::shared_ptr<db::Store> store;
    std::shared_ptr<EventHub> hub;
    std::shared_ptr<agent::Runner> runner;
    std::shared_ptr<RunRegistry> run_registry;
    BridgeLookup channel_bridges;  // where a task bound to a conversation posts
    TaskRunners workflow_runners;
    std::shared_ptr<tools::AgentTaskRunnerSlot> agent_tasks;
};

// The scheduler over the agent task runner and the workflows' runners, the
// event tool's agent tasks run the same way; none without a store.
std::unique_ptr<Scheduler> start_scheduled_tasks(ScheduledTaskParts parts, SubsystemRegistries into);

// What the heartbeat runs over.
struct HeartbeatParts {
    std::shared_ptr<db::Store> store;
    std::shared_ptr<agent::ActiveAgents> active_agents;
    std::shared_ptr<agent::Runner> runner;
    std::shared_ptr<LaneManager> lanes;  // held weakly
};

// The heartbeat over the store, the loaded agents, the lanes and the
// runner: each firing queues an unattended run on the "heartbeat" lane.
// None without a store.
std::unique_ptr<Heartbeat> start_heartbeat(const HeartbeatParts& parts, HeartbeatOptions options = {});

}  // namespace orvo::server
