#pragma once
// The `event` tool: the agent's scheduled tasks (cron rows). It creates
// recurring and one-shot tasks, lists, pauses, resumes and deletes them, runs
// one at once and shows its run history; the scheduler fires them.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "core/time.h"
#include "tools/tool.h"

namespace orvo::db {
class Store;
}

namespace orvo::tools {

class ToolSafeguard;

// Hands a prompt to the agent: its answer or the error text.
using AgentTaskRunner = std::function<std::expected<std::string, std::string>(const std::string& prompt)>;

struct EventToolParts {
    std::shared_ptr<db::Store> store;
    // The command safeguard every bash task passes, at create and at run.
    std::shared_ptr<const ToolSafeguard> safeguard;
    AgentTaskRunner agent_runner;  // empty: agent tasks run only from the scheduler
    // The clock and zone of one-shot schedules.
    std::function<std::int64_t()> now = [] { return core::now_unix(); };
    core::TimeZone zone = core::TimeZone::machine();
};

// None without a store or a safeguard.
std::shared_ptr<Tool> make_event_tool(EventToolParts parts);

}  // namespace orvo::tools
