// The plugin hooks of request assembly and of the tool pass.
#include <nlohmann/json.hpp>

#include "agent/prompt/steering_hook.h"
#include "agent/stages/tool_wiring.h"
#include "agent/turn/turn_hooks.h"
#include "qapp/hooks/hook_dispatch.h"

namespace orvo::agent::stages {

void add_hook_directives(const RunCore& st, Iteration& it, const RunInput& in) {
    const auto& hooks = in.services.hooks;
    if (!hooks || !hooks->has_enabled_hooks("steering.generate")) return;
    // The prompt's reader of the answer: a missing label reads "Hook", an
    // empty one shows the content alone.
    auto answer = qapp::dispatch_filter(hooks, "steering.generate",
                                        prompt::steering_generate_payload(in.session_id, st.iteration));
    for (auto& text : prompt::steering_directive_messages(answer.payload)) {
        ai::Message m;
        m.role = "user";
        m.content = std::move(text);
        it.request.messages.push_back(std::move(m));
    }
}

void apply_pre_send_hook(Iteration& it, const RunInput& in) {
    ai::ChatRequest& r = it.request;
    if (auto replaced = pre_send_hook(in.services.hooks, r.system, r.messages.size())) r.system = std::move(*replaced);
}

void apply_pre_execute_hook(ToolPass& pass, const RunInput& in) {
    const auto& hooks = in.services.hooks;
    if (!hooks || !hooks->has_enabled_hooks("tool.pre_execute")) return;
    for (std::size_t i = 0; i < pass.calls.size(); ++i) {
        // A call already refused (its arguments did not parse) is not
        // offered to the hook: it never runs.
        if (pass.slots[i]) continue;
        ai::ToolCall& call = pass.calls[i];
        PreExecuteDecision d = pre_execute_hook(hooks, call.name, *call.input, in.session_id);
        if (d.blocked) {
            pass.slots[i] = refused_outcome(call, std::move(d.blocked_message));
            continue;
        }
        // A null input leaves the call as it was.
        if (d.input && !d.input->is_null()) call.input = std::move(*d.input);
    }
}

void run_post_execute_hooks(const ToolPass& pass, const RunInput& in) {
    const auto& hooks = in.services.hooks;
    if (!hooks || !hooks->has_enabled_hooks("tool.post_execute")) return;
    for (const auto& slot : pass.slots) {
        if (!slot) continue;
        post_execute_hook(hooks, slot->call.name, slot->content, slot->is_error, in.session_id);
    }
}

void batch_turn_hook(const RunCore& st, const ToolPass& pass, const RunInput& in) {
    const auto& hooks = in.services.hooks;
    if (!hooks || !hooks->has_enabled_hooks("agent.turn")) return;
    std::vector<std::string> names;
    names.reserve(pass.calls.size());
    for (const auto& call : pass.calls) names.push_back(call.name);
    agent_turn_hook(hooks, in.session_id, st.iteration, names, st.tool_call_names, !st.active_task.empty());
}

}  // namespace orvo::agent::stages
