#pragma once
// The scheduler's start: the task dispatcher (shared with the task routes,
// so a run asked by hand and a scheduled one are the same run), the task
// routes over it and the scheduler's background task, which is returned.
#include <memory>

#include "server/http/subsystem_registries.h"
#include "server/scheduler/heartbeat.h"
#include "server/scheduler/scheduler.h"
#include "server/scheduler/task_dispatch.h"

namespace orvo::server {

class EventHub;

// Workflows and agent bindings run once a workflow runner fills `runners`;
// until then those tasks fail with "automation is disabled".
std::unique_ptr<Scheduler> start_scheduler(std::shared_ptr<db::Store> store, std::shared_ptr<EventHub> hub,
                                           TaskRunners runners, SubsystemRegistries into,
                                           SchedulerOptions options = {});

struct AppState;

// The heartbeat over the state's store, agent registry, lanes and runner:
// each firing queues an unattended run on the "heartbeat" lane.
std::unique_ptr<Heartbeat> start_heartbeat(const AppState& state, HeartbeatOptions options = {});

}  // namespace orvo::server
