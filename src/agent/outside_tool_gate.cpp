#include "agent/outside_tool_gate.h"

#include <nlohmann/json.hpp>

#include "agent/stages/tool_pass.h"
#include "agent/turn_loop.h"

namespace orvo::agent {

OutsideGateVerdict gate_outside_tool_call(const RunnerServices& services, const RunRequest& request,
                                          const std::string& name, const nlohmann::json& input) {
    RunInput in;
    in.request = request;
    in.request.can_ask_owner = false;
    in.request.full_access = false;
    in.services = services;
    in.services.pending_approvals = nullptr;
    in.services.plan_approvals = nullptr;
    stages::RunCore st;
    st.unattended = true;
    stages::ToolPass pass;
    pass.calls.push_back(ai::ToolCall{.id = "outside-call", .name = name, .input = input, .invalid_input = {}});
    pass.slots.resize(1);
    stages::apply_approvals(st, pass, in);
    OutsideGateVerdict verdict;
    if (pass.slots[0]) {
        verdict.refusal = pass.slots[0]->content;
    } else {
        verdict.granted = std::move(pass.granted);
    }
    return verdict;
}

tools::ToolContext outside_tool_context(const RunRequest& request, const OutsideGateVerdict& verdict) {
    tools::ToolContext ctx;
    ctx.origin = request.origin;
    ctx.session_key = request.session_key;
    ctx.entity_id = request.agent_id;
    ctx.user_id = request.user_id;
    ctx.allowed_paths = request.allowed_paths;
    ctx.permissions = request.permissions;
    ctx.resource_grants = request.resource_grants;
    ctx.operation_policies = request.operation_policy;
    ctx.cancel = request.cancel_token;
    ctx.unattended = true;
    ctx.granted_capabilities = verdict.granted;
    return ctx;
}

}  // namespace orvo::agent
