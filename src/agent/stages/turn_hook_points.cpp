// The loop's hook points and the user's stop request.
#include "agent/stages/turn_hook_points.h"

#include <utility>

#include "agent/goals/objective.h"
#include "agent/sessions/session_manager.h"
#include "agent/sessions/stop_request.h"
#include "agent/turn/turn_hooks.h"

namespace orvo::agent::stages {

bool hook_requests_stop(RunCore& st, const RunInput& in) {
    auto reason = should_continue_hook(in.services.hooks, in.session_id, st.iteration, st.tool_call_names,
                                       !st.active_task.empty());
    if (!reason) return false;
    log().info("hook requested stop", {{"session_id", in.session_id}, {"turn", st.iteration}, {"reason", *reason}});
    return true;
}

void rewrite_received_answer(Iteration& it, const RunInput& in) {
    if (auto text = post_receive_hook(in.services.hooks, it.response_text, it.tool_calls.size())) {
        it.response_text = std::move(*text);
    }
}

void announce_stored_answer(const Iteration& it, const RunInput& in) {
    message_append_hook(in.services.hooks, in.session_id, it.response_text);
}

void text_turn_hook(const RunCore& st, const RunInput& in) {
    agent_turn_hook(in.services.hooks, in.session_id, st.iteration, {}, st.tool_call_names, !st.active_task.empty());
}

Outcome stop_on_user_request(RunCore& st, const Iteration& it, const RunInput& in) {
    auto reason = check_user_stop_request(it.messages, st.iteration);
    if (!reason) return Outcome::Continue;
    log().warn("circuit breaker triggered",
               {{"session_id", in.session_id}, {"iteration", st.iteration}, {"reason", *reason}});
    st.exit_reason = std::string(user_stop_code);
    forward(in, control_notice_event(std::string(user_stop_notice), std::string(user_stop_code)));
    return Outcome::RunEnd;
}

void start_objective_detection(const RunCore& st, const RunInput& in) {
    if (!in.services.objectives) return;
    auto providers = in.services.providers->snapshot();
    if (providers.empty()) return;
    // The provider the run's first call goes to: the one its model names,
    // else the first of the list.
    ai::ProviderHandle provider = providers.front();
    if (auto slash = st.run_model.find('/'); slash != std::string::npos) {
        const std::string id = st.run_model.substr(0, slash);
        for (const auto& p : providers) {
            if (p->id() == id) {
                provider = p;
                break;
            }
        }
    }
    auto rows = get_session_messages(*in.services.sessions, in.session_id);
    spawn_objective_detection(ObjectiveDetection{in.session_id, rows ? latest_user_message(*rows) : std::string(),
                                                 std::move(provider), in.services.sessions,
                                                 in.services.concurrency, in.services.objectives});
}

}  // namespace orvo::agent::stages
