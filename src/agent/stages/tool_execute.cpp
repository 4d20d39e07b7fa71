// Running the calls that passed the gates: the ones that may overlap as
// one batch, then the rest one after another; every call under a tool
// permit and its time-out, each reported as it finishes.
#include "agent/stages/tool_pass.h"

#include <nlohmann/json.hpp>

#include "agent/concurrency/tool_batches.h"
#include "agent/tool_calls/tool_call.h"
#include "core/channel.h"
#include "core/runtime.h"
#include "core/utf8.h"
#include "tools/registry.h"
#include "tools/skill_tool/skill_tool.h"

namespace orvo::agent::stages {
namespace {

using nlohmann::json;

constexpr std::string_view cancelled_before_execution = "Error: tool call cancelled before execution";

// What the called tool says of the call: whether it only reads, and the
// paths it changes when it is a file change.
concurrency::PlannedCall planned_call(const tools::ToolRegistry* registry, const ai::ToolCall& call) {
    if (!registry) return {};
    auto found = registry->resolve_tool(call.name);
    if (!found) return {};
    const tools::Tool& tool = *found->second;
    return {tool.call_rules().changed_paths(*call.input), tool.is_read_only(*call.input)};
}

ToolOutcome outcome_of(const ai::ToolCall& call, tools::ToolResult r) {
    ToolOutcome o;
    o.call = call;
    o.content = std::move(r.content);
    o.image_url = std::move(r.image_url);
    o.payload = std::move(r.data);
    o.status = r.status_code;
    o.is_error = r.is_error;
    o.executed = true;
    return o;
}

tools::ToolResult run_one(const RunInput& in, const ToolPass& pass, const ai::ToolCall& call, std::string_view mode) {
    log().info(std::string("executing tool (") + std::string(mode) + ")",
               {{"tool", call.name},
                {"id", call.id},
                // A secret given to the skill tool never reaches the log.
                {"input", tools::redact_tool_call_input(call.name, *call.input)
                              .dump(-1, ' ', false, json::error_handler_t::replace)}});
    if (!in.services.tool_registry) {
        return tools::tool_result_error("TOOL ERROR: " + call.name + " does not exist. No tools are available.");
    }
    return run_tool_call(in.services.tool_registry, *in.services.concurrency, call.name, *call.input, pass.context,
                         in.services.timings.default_tool_timeout);
}

// Logs the result, reports it and fills the slot.
void complete(ToolPass& pass, const RunInput& in, std::size_t i, tools::ToolResult r) {
    const auto& call = pass.calls[i];
    log().info("tool result", {{"tool", call.name},
                               {"id", call.id},
                               {"is_error", r.is_error},
                               {"result", std::string(core::truncate_utf8_bytes(r.content, 300))}});
    ToolOutcome o = outcome_of(call, std::move(r));
    ToolResult event{call.id, call.name, o.content, o.is_error, nullptr};
    if (o.payload) event.payload = std::make_shared<const json>(*o.payload);
    event.image_url = o.image_url;
    forward(in, std::move(event));
    pass.slots[i] = std::move(o);
    pass.finished.push_back(i);
}

void mark_not_started(ToolPass& pass, const std::vector<std::size_t>& indices) {
    for (std::size_t i : indices) {
        if (!pass.slots[i]) pass.slots[i] = refused_outcome(pass.calls[i], std::string(cancelled_before_execution));
    }
}

}  // namespace

void execute_tool_calls(ToolPass& pass, const RunInput& in) {
    const tools::ToolRegistry* registry = in.services.tool_registry.get();
    std::vector<std::size_t> open;
    std::vector<concurrency::PlannedCall> planned;
    for (std::size_t i = 0; i < pass.calls.size(); ++i) {
        if (pass.slots[i]) continue;
        open.push_back(i);
        planned.push_back(planned_call(registry, pass.calls[i]));
    }
    if (open.empty()) return;
    const auto plan = concurrency::partition_tool_calls(planned);
    const auto& cancel = in.request.cancel_token;

    // The batch: each call on the process's pool; results come back in the
    // order the calls finish. A cancelled run's calls end at once with the
    // cancellation error (the wrapper watches the same token), so the
    // batch is always collected whole. A batch of one has nothing to
    // overlap with: the run's thread makes the call itself (the wrapper
    // still runs the body on the pool under its time-out) instead of
    // waiting for a pooled thread that would only wait in its place.
    if (plan.concurrent.size() == 1) {
        const std::size_t i = open[plan.concurrent.front()];
        complete(pass, in, i, run_one(in, pass, pass.calls[i], "concurrent"));
    } else if (!plan.concurrent.empty()) {
        auto [tx, rx] = core::unbounded_channel<std::pair<std::size_t, tools::ToolResult>>();
        for (std::size_t p : plan.concurrent) {
            const std::size_t i = open[p];
            core::Runtime::global().post(
                [&in, &pass, i, tx]() mutable {
                    tx.send({i, run_one(in, pass, pass.calls[i], "concurrent")});
                },
                "tool batch call");
        }
        for (std::size_t got = 0; got < plan.concurrent.size(); ++got) {
            auto r = rx.recv();
            if (!r) break;
            complete(pass, in, r->first, std::move(r->second));
        }
    }
    if (!plan.concurrent.empty() && cancel.is_cancelled()) {
        log().info("run cancelled during tool execution", {{"session_id", in.session_id}});
        pass.cancelled = true;
    }

    std::vector<std::size_t> sequential;
    for (std::size_t p : plan.sequential) sequential.push_back(open[p]);
    for (std::size_t k = 0; k < sequential.size() && !pass.cancelled; ++k) {
        if (cancel.is_cancelled()) {
            log().info("run cancelled during sequential tool execution", {{"session_id", in.session_id}});
            pass.cancelled = true;
            break;
        }
        const std::size_t i = sequential[k];
        complete(pass, in, i, run_one(in, pass, pass.calls[i], "sequential"));
    }
    if (pass.cancelled) mark_not_started(pass, sequential);
}

}  // namespace orvo::agent::stages
