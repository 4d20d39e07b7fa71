// The registry's delegate action: a piece of work handed to another agent,
// run as a sub-agent of the calling run with that agent's skills and
// plugins.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "core/utf8.h"
#include "db/agent_queries.h"
#include "tools/agent_tool/agent_registry.h"
#include "tools/agent_tool/agent_tool.h"
#include "tools/agent_tool/subagent_request_parts.h"
#include "tools/error_hints.h"

namespace orvo::tools {
namespace {

using nlohmann::json;

constexpr std::string_view kExample =
    R"(agent(resource: "registry", action: "delegate", name: "chief-of-staff", prompt: "Check my email"))";

std::optional<LoadedAgentView> loaded(const AgentRegistry& registry, const std::string& id) {
    for (auto& a : registry.active_agents())
        if (a.id == id) return std::move(a);
    return std::nullopt;
}

// The target's id: loaded already, else (by name) loaded now through the one
// activation; an error result when there is no such agent.
std::expected<std::string, ToolResult> target(AgentRegistry& registry, const db::Store* store,
                                              const std::optional<std::string>& id,
                                              const std::optional<std::string>& name) {
    if (id) {
        if (loaded(registry, *id)) return *id;
        if (!store) return std::unexpected(tool_result_error("Agent id '" + *id + "' not found"));
        auto row = db::get_agent(*store, *id);
        if (!row) return std::unexpected(tool_result_error("Failed to query agents: " + row.error().to_string()));
        if (!*row) return std::unexpected(tool_result_error("Agent id '" + *id + "' not found"));
        return *id;
    }
    const std::string wanted = normalize_agent_name(core::lowercase_unicode(*name));
    for (const auto& a : registry.active_agents())
        if (normalize_agent_name(core::lowercase_unicode(a.name)) == wanted) return a.id;
    auto agent = find_agent(registry, store, *name);
    if (!agent)
        return std::unexpected(tool_result_error(
            "Agent '" + *name + "' not found. Use agent(resource: \"registry\", action: \"list\") to see available agents."));
    auto activated = registry.activate(*agent);
    if (!activated)
        return std::unexpected(
            tool_result_error("Failed to activate agent '" + agent->name + "': " + activated.error().to_string()));
    return *activated;
}

std::string preview(const std::string& prompt) {
    if (prompt.size() <= 60) return prompt;
    return std::string(core::truncate_utf8_bytes(prompt, 60)) + "...";
}

}  // namespace

ToolResult registry_delegate(const AgentTool& tool, AgentRegistry& registry, const json& input, const ToolContext& ctx) {
    const auto prompt = nonempty_input_text(input, "prompt");
    if (!prompt) return tool_result_error(missing_param_error("delegate", "prompt", kExample));
    const auto id = nonempty_input_text(input, "id");
    const auto name = nonempty_input_text(input, "name");
    if (!id && !name) return tool_result_error(missing_param_error("delegate", "name", kExample));
    auto agent_id = target(registry, tool.store().get(), id, name);
    if (!agent_id) return agent_id.error();

    SubagentSpawnRequest request;
    std::string display;
    if (auto entry = loaded(registry, *agent_id)) {
        display = entry->name;
        request.skills = std::move(entry->skills);
        request.plugins = std::move(entry->plugins);
    }
    auto orch = tool.orchestrator();
    if (!orch)
        return tool_result_error(
            "Sub-agent orchestrator not ready. The server may still be starting up. Try again in a moment, or do the "
            "work directly instead of delegating.");
    request.prompt = *prompt;
    request.description = "Delegate to " + display + ": " + preview(*prompt);
    request.agent_type = "general";
    request.parent_session_key = ctx.session_key;
    request.user_id = ctx.user_id;
    request.cancel = ctx.cancel;
    request.max_iterations = max_iterations(input);
    request.parent_events = ctx.event_tx;
    if (auto w = input.find("wait"); w != input.end() && w->is_boolean()) request.wait = w->get<bool>();
    request.inherit = inheritance(ctx);
    request.target_agent_id = *agent_id;
    auto outcome = orch->spawn(std::move(request));
    if (!outcome) return tool_result_error("Failed to delegate to " + display + ": " + outcome.error());
    if (outcome->success)
        return tool_result_ok("Delegation to " + display + " [" + outcome->task_id + "] completed:\n\n" + outcome->output);
    return tool_result_error("Delegation to " + display + " [" + outcome->task_id +
                             "] failed: " + outcome->error.value_or(""));
}

}  // namespace orvo::tools
