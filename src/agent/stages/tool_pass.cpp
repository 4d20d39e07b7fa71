// The order of a tool pass: the pass's context and slots, the gates, the
// execution, the results.
#include "agent/stages/tool_pass.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "agent/approvals/plan_approval.h"
#include "agent/run_events.h"
#include "agent/sessions/session_manager.h"
#include "agent/stages/tool_wiring.h"
#include "db/agent_queries.h"

namespace orvo::agent::stages {
namespace {

// Ask events go on the run's own event stream.
tools::AskAnnouncer ask_announcer(std::shared_ptr<RunEventSender> events) {
    return [events = std::move(events)](const std::string& id, const std::string& prompt, nlohmann::json widgets) {
        return events->send(RunEvent{AskRequest{id, prompt, std::make_shared<const nlohmann::json>(std::move(widgets))}});
    };
}

tools::ToolContext pass_context(const RunCore& st, const ToolPassState& tools, const RunInput& in) {
    const RunRequest& req = in.request;
    tools::ToolContext ctx;
    ctx.origin = req.origin;
    ctx.session_key = req.session_key;
    ctx.session_id = in.session_id;
    ctx.entity_id = req.agent_id;
    ctx.chat_id = in.services.sessions->resolve_chat_id(in.session_id);
    if (ctx.chat_id.empty()) ctx.chat_id = in.session_id;
    ctx.user_id = req.user_id;
    ctx.memory_owner_id = st.tool_memory_owner;
    ctx.memory_topics = st.tool_memory_topics;
    ctx.missing_context = st.memory_writes_disabled;
    ctx.model = in.resolved_model;
    ctx.channel_context = req.channel_context;
    ctx.tool_context_flag = req.tool_context_flag;
    ctx.allowed_paths = req.allowed_paths;
    ctx.permissions = req.permissions;
    ctx.resource_grants = req.resource_grants;
    ctx.operation_policies = req.operation_policy;
    ctx.working_folder = req.working_folder.string();
    ctx.cancel = req.cancel_token;
    ctx.event_tx = in.events;
    ctx.pending_asks = in.services.pending_asks;
    if (in.events) ctx.ask_announcer = ask_announcer(in.events);
    ctx.progress = req.progress;
    ctx.plan_approvals = in.services.plan_approvals;
    ctx.unattended = st.unattended;
    if (in.review_allowed_tools) {
        ctx.allowed_tools = *in.review_allowed_tools;
        ctx.agent_id = req.agent_id;
        ctx.stage_learned_writes = in.review_staged;
        ctx.self_review = true;
    } else if (!req.agent_id.empty() && req.agent_id != db::k_primary_agent_id) {
        // An agent's own run writes the agent's learned skills, never the
        // user skills every agent reads. The primary agent's chat is the
        // user's own: what it creates are user skills, as in the main chat.
        ctx.agent_id = req.agent_id;
        ctx.stage_learned_writes = st.learned_writes_staged;
    }
    ctx.loaded_skills = tools.loaded_skills;
    return ctx;
}

void note_progress(const RunInput& in, const std::vector<ai::ToolCall>& calls) {
    const auto& progress = in.request.progress;
    if (!progress) return;
    progress->tool_calls.fetch_add(static_cast<std::uint32_t>(calls.size()));
    std::lock_guard lk(progress->mu);
    progress->activity = calls.size() == 1 ? calls[0].name : std::to_string(calls.size()) + " tools";
}

}  // namespace

Outcome run_tool_pass(RunCore& st, ToolPassState& tools, Iteration& it, const RunInput& in) {
    ToolPass pass;
    pass.calls = it.tool_calls;
    pass.slots.resize(pass.calls.size());
    pass.context = pass_context(st, tools, in);
    note_progress(in, pass.calls);

    refuse_unreadable_arguments(pass);
    apply_pre_execute_hook(pass, in);
    apply_repetition_guards(tools, pass, in);
    apply_review_allow_list(pass, in);
    apply_approvals(st, pass, in);
    pass.context.granted_capabilities = pass.granted;

    execute_tool_calls(pass, in);
    return finish_tool_pass(st, tools, it, pass, in);
}

}  // namespace orvo::agent::stages
