/*
 * Gathers the figures behind the status routes: lane counters joined with their descriptions, the
 * load of providers, tools and tasks, and the build's facts. agent_load() collects the counts and
 * agent_state() judges them without looking anything up again, so one load should serve both.
 * Missing parts and failed counts become zeros, never errors.
 */
#include "server/sessions/status_service.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "agent/run_request.h"
#include "db/query_calls.h"
#include "server/router_parts.h"
#include "server/runs/lane_queue.h"
#include "tools/registry.h"

namespace orvo::server {

namespace {

// How long the count waits for a provider reload's swap before it reports
// no providers for this one answer.
constexpr std::chrono::milliseconds kProviderWait{100};

// An unknown name gives an empty view, which lane_rows() shows as an empty description.
std::string_view lane_description(std::string_view name) {
    for (const auto& lane : kLaneTable) {
        if (lane.name == name) return lane.description;
    }
    return {};
}

// The statement must give the count as the first column of its row.
std::int64_t count_tasks(const db::Store& store, std::string_view sql) {
    auto n = db::query_one_on(store, sql, {}, [](const db::Row& row) { return row.get_i64(0); });
    return n ? *n : 0;
}

}  // namespace

std::vector<LaneRow> lane_rows(const LaneManager* lanes) {
    std::vector<LaneRow> rows;
    if (!lanes) return rows;
    for (const LaneStatus& s : lanes->lane_status()) {
        rows.push_back(LaneRow{.name = s.name,
                               .description = std::string(lane_description(s.name)),
                               .concurrency = s.max_concurrent,
                               .active = s.active,
                               .queued = s.queued});
    }
    // Comparison is by byte, so "Zeta" comes before "alpha".
    std::sort(rows.begin(), rows.end(), [](const LaneRow& a, const LaneRow& b) { return a.name < b.name; });
    return rows;
}

AgentLoad agent_load(const agent::ProviderList* providers, const tools::ToolRegistry* tools, const db::Store* store) {
    AgentLoad load;
    // One lock at a time: the provider list's, then the registry's, then the store.
    if (providers) load.providers = providers->size_within(kProviderWait).value_or(0);
    if (tools) load.tools = tools->tool_names().size();
    if (store) {
        load.active_tasks =
            count_tasks(*store, "SELECT COUNT(*) FROM pending_tasks WHERE status IN ('running', 'in_progress')");
        load.queued_tasks = count_tasks(*store, "SELECT COUNT(*) FROM pending_tasks WHERE status = 'pending'");
    }
    return load;
}

// With no providers and no tools the answer is "no_providers". Task counts play no part, so a busy
// agent is still "ready". The views point to string literals and stay valid.
AgentState agent_state(const AgentLoad& load) {
    if (load.providers == 0) {
        return {"no_providers", "No AI providers configured \u2014 add an API key in Settings \u2192 Providers."};
    }
    if (load.tools == 0) return {"no_tools", "The agent runtime started without any tools registered."};
    return {"ready", ""};
}

// Both names are fixed when compiling; another processor or system stops the build, so a port must
// add its branch here.
SystemInfo system_info() {
#if defined(__x86_64__)
    constexpr std::string_view arch = "x86_64";
#elif defined(__aarch64__)
    constexpr std::string_view arch = "aarch64";
#else
#error "unsupported processor architecture"
#endif
#if defined(__linux__)
    constexpr std::string_view os = "linux";
#elif defined(__APPLE__)
    constexpr std::string_view os = "macos";
#else
#error "unsupported operating system"
#endif
    return {arch, os, kServerVersion};
}

}  // namespace orvo::server
