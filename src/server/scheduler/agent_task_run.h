#pragma once
// An "agent" task's run: the task's prompt (its message, else its command)
// given to the agent runner in the session "cron-{name}", as the agent the
// task names when it exists, else the main agent. The run is unattended (an
// approval it asks for is refused, never awaited), registered with the run
// registry under "Cron: {name}", and its text reaches the clients as
// "chat_stream" events while it is collected as the task's output.
//
// A task made in a channel conversation (it keeps its agent and the
// conversation as {"kind", "channel_id", "thread_ts"}) runs in that
// conversation's session instead, and its trimmed answer is posted back
// through the agent's bridge for the plugin ({"op": "post", "channel", "text",
// "thread_ts"}); without a running bridge the task fails and keeps the answer
// as its output. A conversation text that does not read runs the task as a
// plain one.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "server/scheduler/task_dispatch.h"

namespace orvo::agent {
class Runner;
}

namespace orvo::server {

class RunRegistry;

// Queues one operation for an agent's channel bridge; false once the bridge
// has gone.
using BridgeSender = std::function<bool(const nlohmann::json& op)>;
// The sender of the bridge running under "{agent id}:{plugin}", none when no
// bridge runs there (the channels' bridge table answers it).
using BridgeLookup = std::function<std::optional<BridgeSender>(const std::string& key)>;

// The conversation a task was made in.
struct SavedChannel {
    std::string kind;
    std::string channel_id;
    std::optional<std::string> thread_ts;
};
std::expected<SavedChannel, std::string> read_saved_channel(const std::string& text);

// The `agent` member of TaskRunners over these; none without a runner.
std::function<JobOutcome(const db::CronJob&, const core::CancellationToken&)> agent_task_runner(
    std::shared_ptr<const agent::Runner> runner, std::shared_ptr<RunRegistry> runs, std::shared_ptr<EventHub> hub,
    std::shared_ptr<db::Store> store, BridgeLookup bridges = {});

}  // namespace orvo::server
