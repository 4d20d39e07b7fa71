// The advisors resource of the `agent` tool: the stored advisors, and their
// perspectives on a task.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/advisor_queries.h"
#include "tools/advisor_deliberation.h"
#include "tools/agent_tool/agent_tool.h"
#include "tools/error_hints.h"

namespace orvo::tools {
namespace {

using nlohmann::json;

// An absent text becomes "", so callers test one empty case for both a missing and an empty
// member.
std::string member(const json& input, const char* key) { return input_text(input, key).value_or(""); }

// Returns a copy, so the text outlives both the row and the fallback it came from.
std::string or_text(const std::string& s, std::string_view fallback) { return s.empty() ? std::string(fallback) : s; }

// Shows disabled advisors too, with their state, while deliberate skips them. The newline goes
// before each entry but the first, so the text has no trailing line break.
ToolResult list(const db::Store* store) {
    if (!store) return tool_result_error("Failed to list advisors: no database");
    auto rows = db::list_advisors(*store);
    if (!rows) return tool_result_error("Failed to list advisors: " + rows.error().to_string());
    if (rows->empty()) return tool_result_ok("No advisors configured.");
    std::string text = fmt::format("{} advisors:\n", rows->size());
    for (std::size_t i = 0; i < rows->size(); ++i) {
        const auto& a = (*rows)[i];
        if (i) text += "\n";
        text += "- " + a.name + " [" + (a.enabled ? "enabled" : "disabled") + "] \xE2\x80\x94 " + or_text(a.description, "-");
    }
    return tool_result_ok(std::move(text));
}

// Two ways to an answer: with a deliberation service the advisors really speak and the store is
// not touched; without one the stored rows are turned into prompts and the calling model plays
// each advisor itself.
ToolResult deliberate(const AgentTool& tool, const json& input, const ToolContext& ctx) {
    const std::string task = member(input, "task");
    if (task.empty())
        return tool_result_error(missing_param_error(
            "deliberate", "task", R"(agent(resource: "advisors", action: "deliberate", task: "Should we use PostgreSQL or SQLite?"))"));
    const std::string alone = "No advisors configured. Proceeding with own judgment on: " + task;
    if (const auto& service = tool.advisors()) {
        // Blocks until the advisors are done or the run is cancelled. An empty block, which a
        // cancel also gives, is a success here and not an error.
        auto r = service->run_advisors(task, ctx.cancel);
        if (!r) return tool_result_error("Advisor deliberation failed: " + r.error());
        return tool_result_ok(r->empty() ? alone : *r);
    }
    // Only this fallback needs a database, so the check comes after the service had its chance.
    if (!tool.store()) return tool_result_error("Failed to load advisors: no database");
    auto rows = db::list_advisors(*tool.store());
    if (!rows) return tool_result_error("Failed to load advisors: " + rows.error().to_string());
    std::string blocks;
    // An enabled advisor "Critic" with empty role and persona gives "**Critic** (advisor):
    // Consider this task from the perspective of general advisor."
    for (const auto& a : *rows) {
        if (!a.enabled) continue;
        if (!blocks.empty()) blocks += "\n\n";
        blocks += "**" + a.name + "** (" + or_text(a.role, "advisor") +
                  "): Consider this task from the perspective of " + or_text(a.persona, "general advisor") + ".";
    }
    // Reached with no rows at all and also when every stored advisor is disabled.
    if (blocks.empty()) return tool_result_ok(alone);
    return tool_result_ok("Advisor deliberation for: " + task + "\n\n" + blocks +
                          "\n\nSynthesize these perspectives to form your approach.");
}

}  // namespace

// Matches the action exactly, so an empty one ends in the error too. The list gets a borrowed
// store pointer, which the tool keeps alive during the call.
ToolResult handle_advisors_resource(const AgentTool& tool, const json& input, const ToolContext& ctx) {
    const std::string action = member(input, "action");
    if (action == "list") return list(tool.store().get());
    if (action == "deliberate") return deliberate(tool, input, ctx);
    return tool_result_error("Unknown advisors action: " + action + ". Available: deliberate, list");
}

}  // namespace orvo::tools
