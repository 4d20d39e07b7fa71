#pragma once
// An "agent" task's run: the task's prompt (its message, else its command)
// given to the agent runner in the session "cron-{name}", as the agent the
// task names when it exists, else the main agent. The run is unattended (an
// approval it asks for is refused, never awaited), registered with the run
// registry under "Cron: {name}", and its text reaches the clients as
// "chat_stream" events while it is collected as the task's output.
#include <memory>

#include "server/scheduler/task_dispatch.h"

namespace orvo::agent {
class Runner;
}

namespace orvo::server {

class RunRegistry;

// The `agent` member of TaskRunners over these; none without a runner.
std::function<JobOutcome(const db::CronJob&, const core::CancellationToken&)> agent_task_runner(
    std::shared_ptr<const agent::Runner> runner, std::shared_ptr<RunRegistry> runs, std::shared_ptr<EventHub> hub,
    std::shared_ptr<db::Store> store);

}  // namespace orvo::server
