// The loop's hook points and the user's stop request.
#include "agent/stages/turn_hook_points.h"

#include <utility>

#include "agent/stop_request.h"
#include "agent/turn_hooks.h"

namespace orvo::agent::stages {

bool hook_requests_stop(RunState& st, const RunInput& in) {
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

void text_turn_hook(const RunState& st, const RunInput& in) {
    agent_turn_hook(in.services.hooks, in.session_id, st.iteration, {}, st.tool_call_names, !st.active_task.empty());
}

Outcome stop_on_user_request(RunState& st, const Iteration& it, const RunInput& in) {
    auto reason = check_user_stop_request(it.messages, st.iteration);
    if (!reason) return Outcome::Continue;
    log().warn("circuit breaker triggered",
               {{"session_id", in.session_id}, {"iteration", st.iteration}, {"reason", *reason}});
    st.exit_reason = std::string(user_stop_code);
    forward(in, control_notice_event(std::string(user_stop_notice), std::string(user_stop_code)));
    return Outcome::RunEnd;
}

}  // namespace orvo::agent::stages
