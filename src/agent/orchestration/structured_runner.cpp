/*
 * Connects tool code to the agent side: it turns a structured-agent request into a structured call
 * on the first provider, with an executor that looks tools up in the registry and runs them in a
 * context tied to the session key. Direct tool calls build their context from the session key in
 * the same way but go straight to the registry. Events of sub-agents are translated into run
 * events and handed on without waiting.
 */
#include "agent/orchestration/structured_runner.h"

#include <nlohmann/json.hpp>

#include "agent/orchestration/structured_call.h"
#include "agent/run_events.h"
#include "tools/browser_session.h"
#include "tools/registry.h"

namespace orvo::agent::orchestration {

tools::ToolContext new_session_tool_context(const std::string& session_key) {
    tools::ToolContext ctx = tools::new_tool_context();
    ctx.session_key = session_key;
    ctx.session_id = session_key;
    return ctx;
}

std::expected<nlohmann::json, std::string> StructuredAgent::run_structured_agent(
    tools::StructuredAgentRequest request, std::shared_ptr<std::atomic<std::uint64_t>> activity) {
    const auto providers = providers_ ? providers_->snapshot() : std::vector<ai::ProviderHandle>{};
    if (providers.empty()) return std::unexpected(std::string("no AI providers configured"));
    StructuredCall call(request.system, request.prompt, *request.schema);
    if (registry_) {
        // A name the registry does not know is passed over without an error; the model is just not
        // offered that tool.
        for (const auto& name : request.tools) {
            if (auto tool = registry_->find_tool(name))
                call.tools.push_back(ai::ToolDefinition{std::string(tool->name()), tool->description(),
                                                        tool->input_schema()});
        }
    }
    call.activity = std::move(activity);
    call.cancel = request.cancel;
    // Without a value in the request, the default set in StructuredCall stays in force.
    if (request.max_iterations) call.max_iterations = *request.max_iterations;
    tools::ToolContext ctx = new_session_tool_context(request.session_key);
    ctx.unattended = true;
    ctx.origin = tools::Origin::System;
    ctx.cancel = request.cancel;
    // The local copy lets the closure share ownership of the registry instead of capturing this.
    // The context is captured by value, so each tool call of the run gets the same session key,
    // origin and cancellation token.
    auto registry = registry_;
    StructuredToolExecutor execute = [registry, ctx](const ai::ToolCall& c) -> ToolRunResult {
        auto tool = registry ? registry->find_tool(c.name) : nullptr;
        if (!tool) return {"Unknown tool: " + c.name, true};
        // Nobody can approve anything here: only calls that read run.
        if (!tool->is_read_only(*c.input)) {
            return {"'" + c.name + "' may change something and nobody is here to approve it; it was not run.", true};
        }
        auto r = tools::execute_tool(*registry, c.name, *c.input, ctx);
        return {r.content, r.is_error};
    };
    return run_structured_call(providers.front(), std::move(call), execute, permits_);
}

// Runs a tool for calling code rather than for a model. The read-only test of the executor above
// is not applied here, and unattended and origin stay as the fresh context has them.
tools::ToolResult StructuredAgent::call_tool(const std::string& session_key, const std::string& name,
                                             nlohmann::json input) {
    if (!registry_) return tools::tool_result_error("Unknown tool: " + name);
    return tools::execute_tool(*registry_, name, std::move(input), new_session_tool_context(session_key));
}

void StructuredAgent::close_session_tabs(const std::string& session_key) {
    if (registry_) tools::close_browser_session(*registry_, session_key);
}

// A kind other than "start" or "complete" is sent as progress, the one event that carries the
// payload. The JSON is copied into shared ownership, so the event does not depend on the caller's
// references. When the sender has a relay, the event goes there and the channel is not used.
void StructuredAgent::relay_subagent_event(const std::shared_ptr<RunEventSender>& to, std::string_view kind,
                                           const nlohmann::json& details, const nlohmann::json* payload) {
    if (!to) return;
    auto shared = std::make_shared<const nlohmann::json>(details);
    RunEvent event = kind == "start"      ? RunEvent(SubagentStart{shared})
                     : kind == "complete" ? RunEvent(SubagentComplete{shared})
                                          : RunEvent(SubagentProgress{
                                                shared, payload ? std::make_shared<const nlohmann::json>(*payload) : nullptr});
    // These are progress notes: the research run never waits for room on
    // the stream, a note that finds it full is dropped.
    if (to->relay) (void)to->relay->deliver(event);
    else if (to->tx) (void)to->tx->try_send(std::move(event));
}

}  // namespace orvo::agent::orchestration
