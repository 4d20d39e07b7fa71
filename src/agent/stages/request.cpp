// The request of one iteration: the stored messages, the context they
// are cut to, and the model request built from them.
#include "agent/stages/stage.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "agent/routing/model_selector.h"
#include "agent/routing/run_texts.h"
#include "agent/sessions/request_messages.h"
#include "agent/sessions/session_manager.h"
#include "agent/sessions/tool_order_repair.h"
#include "agent/stages/tool_wiring.h"
#include "agent/stages/turn_hook_points.h"
#include "agent/turn/turn_inputs.h"

namespace orvo::agent::stages {

Outcome load_messages(RunState& st, Iteration& it, const RunInput& in) {
    SessionManager& sessions = *in.services.sessions;
    auto rows = get_session_messages(sessions, in.session_id);
    if (!rows) return fail(st, "failed to load messages: " + rows.error().to_string());
    // Every call is followed by its result (or a synthetic one) before
    // anything else reads the history.
    it.messages = repair_tool_result_order(std::move(*rows));
    log().debug("[telemetry] messages loaded", {{"ms", ms_since(it.started)},
                                                {"iteration", st.iteration},
                                                {"session_id", in.session_id},
                                                {"msg_count", it.messages.size()}});
    if (auto task = sessions.store()->get_session_active_task(in.session_id);
        task && !task->empty() && *task != st.active_task) {
        log().info(
            "active_task refreshed from DB",
            {{"session_id", in.session_id}, {"iteration", st.iteration}, {"old", st.active_task}, {"new", *task}});
        st.active_task = *task;
    }
    if (it.messages.empty()) {
        auto chat = sessions.lookup_chat_id(in.session_id);
        std::string chat_id = routing::unresolved_chat_label(chat, in.session_id);
        log().warn("No messages in session \xE2\x80\x94 session_key may not have been cached",
                   {{"session_id", in.session_id}, {"chat_id", chat_id}});
        return fail(st, "No messages in session (session_id=" + in.session_id + ", chat_id=" + chat_id + ")");
    }
    return stop_on_user_request(st, it, in);
}

namespace {

// The user's presence (two look-ups of the hub's record) for this
// iteration's post-tool steering, and in the first iteration the steering
// messages queued for the session, shown in the per-turn sections.
void read_turn_inputs(RunState& st, const RunInput& in) {
    st.presence_state.clear();
    st.user_just_returned = false;
    if (in.services.presence) {
        st.presence_state = in.services.presence->presence_state();
        st.user_just_returned = in.services.presence->user_just_returned();
    }
    st.prompt.background_results.clear();
    if (st.iteration != 1 || !in.services.pending_steering) return;
    for (const auto& line : prompt::format_background_results(in.services.pending_steering->take(in.session_id))) {
        if (!st.prompt.background_results.empty()) st.prompt.background_results += '\n';
        st.prompt.background_results += line;
    }
}

}  // namespace

Outcome build_request(RunState& st, Iteration& it, const RunInput& in) {
    offer_tools(st, st, it, in);
    read_turn_inputs(st, in);
    const std::string reference = turn_model_reference(st, it, in);
    auto slash = reference.find('/');
    st.selected_provider_id = slash == std::string::npos ? std::string() : reference.substr(0, slash);
    st.selected_model = slash == std::string::npos ? reference : reference.substr(slash + 1);

    ai::ChatRequest& r = it.request;
    r.messages = stored_to_request_messages(it.messages);
    add_hook_directives(st, it, in);
    for (auto& reminder : st.pending_reminders) {
        ai::Message m;
        m.role = "user";
        m.content = std::move(reminder);
        r.messages.push_back(std::move(m));
    }
    st.pending_reminders.clear();
    set_system_text(st, it, in);
    r.model = st.selected_model;
    r.run_context = ai::RunContext{in.request.agent_id, st.run_id, {}, {}, {}};
    r.temperature = default_temperature;
    r.metadata = st.response_metadata;
    r.cancel = in.request.cancel_token;
    r.max_tokens = st.output_limit_escalated ? escalated_output_tokens : default_output_tokens;
    // Extended thinking only for a reasoning turn on a named model.
    r.enable_thinking = !reference.empty() &&
                        routing::classify_task_type(it.messages) == routing::TaskType::Reasoning &&
                        in.services.models && in.services.models->thinking_mode(reference);
    add_channel_note(st, it, in);
    apply_pre_send_hook(it, in);
    return Outcome::Continue;
}

}  // namespace orvo::agent::stages
