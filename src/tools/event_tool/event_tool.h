#pragma once
// The `event` tool: the agent's scheduled tasks (cron rows). It creates
// recurring and one-shot tasks, lists, pauses, resumes and deletes them, runs
// one at once and shows its run history; the scheduler fires them.
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/time.h"
#include "tools/tool.h"

namespace orvo::db {
class Store;
struct CronJob;
}

namespace orvo::tools {

class ToolSafeguard;

// Runs an agent task (its prompt is the row's message) as the scheduler
// would: the agent's answer or the error text.
using AgentTaskRunner = std::function<std::expected<std::string, std::string>(const db::CronJob& job)>;

// Where the agent runner is found once start-up has built it (after the
// tools); empty until then.
class AgentTaskRunnerSlot {
public:
    void set(AgentTaskRunner runner) {
        std::lock_guard lock(mu_);
        runner_ = std::move(runner);
    }
    // At shutdown: the runner holds the registry that holds this slot.
    void clear() { set({}); }
    AgentTaskRunner get() const {
        std::lock_guard lock(mu_);
        return runner_;
    }

private:
    mutable std::mutex mu_;
    AgentTaskRunner runner_;
};

struct EventToolParts {
    std::shared_ptr<db::Store> store;
    // The command safeguard every bash task passes, at create and at run.
    std::shared_ptr<const ToolSafeguard> safeguard;
    std::shared_ptr<AgentTaskRunnerSlot> agent_runner;  // none or empty: agent tasks run only from the scheduler
    // The clock and zone of one-shot schedules, read when one is made (the
    // machine's zone: its time zone database is loaded then, not when the
    // tool is made at start-up, and a change of zone is seen).
    std::function<std::int64_t()> now = [] { return core::now_unix(); };
    std::function<core::TimeZone()> zone = [] { return core::TimeZone::machine(); };
};

// None without a store or a safeguard.
std::shared_ptr<Tool> make_event_tool(EventToolParts parts);

}  // namespace orvo::tools
