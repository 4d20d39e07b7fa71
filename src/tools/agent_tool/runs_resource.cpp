// The runs resource of the `agent` tool: the runs under way that the
// calling agent may see, and stopping one of them. Which runs those are is
// the run registry's rule; the caller is the agent of the session key
// ("agent:<id>:..."), else the main assistant.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tools/agent_tool/agent_tool.h"
#include "tools/error_hints.h"

namespace orvo::tools {
namespace {

using nlohmann::json;

std::string requester(const std::string& session_key) {
    return session_agent_id(session_key).value_or("main");
}

}  // namespace

ToolResult handle_runs_resource(const AgentTool& tool, const json& input, const ToolContext& ctx) {
    auto runs = tool.runs();
    if (!runs) return tool_result_error("Run registry not available. The server may still be starting up. Try again in a moment.");
    const std::string action = input_text(input, "action").value_or("");
    const std::string entity = requester(ctx.session_key);
    if (action == "list") {
        const auto listed = runs->list_runs(entity);
        if (listed.empty()) return tool_result_ok("No active agent runs.");
        std::string text = std::to_string(listed.size()) + " active runs:\n";
        for (std::size_t i = 0; i < listed.size(); ++i) {
            const auto& r = listed[i];
            if (i) text += "\n";
            text += fmt::format("- [{}] {} ({}) \xC2\xB7 {} tools \xC2\xB7 {}s", r.run_id.substr(0, 8), r.entity_name,
                                r.origin, r.tool_calls, r.elapsed_seconds);
            if (!r.current_tool.empty()) text += " \xE2\x80\x94 running: " + r.current_tool;
        }
        return tool_result_ok(std::move(text));
    }
    if (action == "cancel") {
        auto run_id = input_text(input, "run_id");
        if (!run_id || run_id->empty())
            return tool_result_error(
                missing_param_error("cancel", "run_id", R"(agent(resource: "runs", action: "cancel", run_id: "abc123"))"));
        auto cancelled = runs->cancel_run(*run_id, entity);
        if (!cancelled) return tool_result_error(cancelled.error());
        if (!*cancelled) return tool_result_error("Run " + *run_id + " not found");
        return tool_result_ok("Cancelled run " + *run_id);
    }
    return tool_result_error("Unknown runs action: " + action + ". Available: list, cancel");
}

}  // namespace orvo::tools
