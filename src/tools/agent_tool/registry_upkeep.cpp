// The registry's upkeep and views of agents: the repair of stored
// schedules, the marker that opens an agent's setup wizard in the
// interface, and the statistics of its workflow runs.
#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "db/agent_queries.h"
#include "db/workflow_run_queries.h"
#include "tools/agent_tool/agent_registry.h"
#include "tools/agent_tool/agent_tool.h"
#include "tools/error_hints.h"

namespace orvo::tools {
namespace {

using nlohmann::json;

// The named agent's row, or the error result to answer.
std::expected<db::AgentRow, ToolResult> named_row(const db::Store* store, const json& input, const char* action,
                                                  std::string_view not_found_tail) {
    // Checks in order the name, the store, the query and the row. The error side is a finished
    // ToolResult, so callers return it as it stands.
    auto name = input_text(input, "name");
    if (!name || name->empty())
        return std::unexpected(tool_result_error(missing_param_error(
            action, "name", fmt::format(R"(agent(resource: "registry", action: "{}", name: "my-agent"))", action))));
    if (!store) return std::unexpected(tool_result_error("Agent registry not configured"));
    // The id is tried before the name, so the `name` member may hold either.
    auto row = find_agent_row(*store, *name);
    if (!row) return std::unexpected(tool_result_error("Failed to query agents: " + row.error().to_string()));
    if (!*row) return std::unexpected(tool_result_error("Agent '" + *name + "' not found." + std::string(not_found_tail)));
    return std::move(**row);
}

// There is no unit above minutes: 59 gives "59s", 60 gives "1m 0s" and 3725 gives "62m 5s". No
// value gives "-".
std::string duration_text(const std::optional<std::int64_t>& seconds) {
    if (!seconds) return "-";
    if (*seconds <= 59) return std::to_string(*seconds) + "s";
    return fmt::format("{}m {}s", *seconds / 60, *seconds % 60);
}

// Shows the largest whole unit and drops the rest: 3599 seconds read "59m ago", 3600 read "1h ago"
// and 172799 read "1d ago".
std::string age_text(std::int64_t now, std::int64_t then) {
    const std::int64_t a = now - then;
    if (a < 60) return std::to_string(a) + "s ago";
    if (a < 3600) return std::to_string(a / 60) + "m ago";
    if (a < 86400) return std::to_string(a / 3600) + "h ago";
    return std::to_string(a / 86400) + "d ago";
}

}  // namespace

ToolResult registry_repair(AgentRegistry& registry, const json& input) {
    auto name = input_text(input, "name");
    // An empty name is turned into none, which asks for a repair of all agents and also selects
    // the wording "all agents" below.
    if (name && name->empty()) name.reset();
    auto lines = registry.repair(name);
    if (!lines) return tool_result_error(lines.error());
    if (lines->empty()) return tool_result_ok("No repairs needed for " + name.value_or("all agents") + ".");
    return tool_result_ok(fmt::format("Repaired {} issues:\n- {}", lines->size(), fmt::join(*lines, "\n- ")));
}

ToolResult registry_setup(const db::Store* store, const json& input) {
    auto row = named_row(store, input, "setup", "");
    // Put together by hand because a json object would sort its keys, placing agentDescription
    // before agentId, and would print without the spaces. The values still go through dump(), so
    // quotes and line breaks in a name or description are escaped and the marker stays on one
    // line.
    if (!row) return row.error();
    // One line, members in this order, ": " and ", " between them.
    const std::string marker = "{\"__agentSetup\": true, \"agentId\": " + json(row->id).dump() +
                               ", \"agentName\": " + json(row->name).dump() +
                               ", \"agentDescription\": " + json(row->description).dump() + "}";
    // A blank line separates the marker from the sentence meant for reading.
    return tool_result_ok(marker + "\n\nThe setup wizard for **" + row->name +
                          "** is ready. The user can configure inputs and schedules in the Configure tab.");
}

ToolResult registry_stats(const db::Store* store, const json& input) {
    auto row = named_row(store, input, "stats",
                         " Use agent(resource: \"registry\", action: \"list\") to see available agents.");
    if (!row) return row.error();
    // The store can be dereferenced here because named_row has already returned an error for a
    // null one. The row's own id is used, since the caller may have given a name.
    auto stats = db::get_agent_run_stats(*store, row->id);
    if (!stats) return tool_result_error("Failed to query stats: " + stats.error().to_string());
    const std::string head = "## Stats for " + row->name + "\n\n";
    // Ends the answer before the averages and the last run, which have nothing to show without
    // runs.
    if (stats->total_runs == 0) return tool_result_ok(head + "No workflow runs recorded yet.");
    // Seconds since the epoch, held at 0 should the system clock stand before it.
    const std::int64_t now =
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
    std::string text = head + fmt::format("Runs: {} total ({} completed, {} failed, {} cancelled, {} running)\n"
                                          "Tokens: {} total\nAvg duration: {}\nLast run: {}",
                                          stats->total_runs, stats->completed, stats->failed, stats->cancelled,
                                          stats->running, stats->total_tokens, duration_text(stats->avg_duration),
                                          stats->last_run_at ? age_text(now, *stats->last_run_at) : "-");
    // Added only when an error is recorded, so an agent without one gets no empty line.
    if (stats->last_error) text += "\nLast error: \"" + *stats->last_error + "\"";
    // A failure of this second query drops the section without a word; the figures above are still
    // a complete answer.
    if (auto failures = db::list_agent_recent_failures(*store, row->id, 5); failures && !failures->empty()) {
        text += "\n\n### Recent Errors";
        int n = 0;
        // The age is counted from the start of the run, not from the moment it failed.
        for (const auto& f : *failures)
            text += fmt::format("\n{}. [{}] activity \"{}\": {}", ++n, age_text(now, f.started_at),
                                f.error_activity.value_or("unknown"), f.error);
    }
    return tool_result_ok(std::move(text));
}

}  // namespace orvo::tools
