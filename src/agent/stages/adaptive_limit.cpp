// The adaptive iteration limit: past max_iterations a run goes on only while
// it makes progress. Two tool iterations in a row whose calls all failed, or
// a stop phrase among the user's newest messages, end it.
#include "agent/sessions/session_manager.h"
#include "agent/sessions/stop_request.h"
#include "agent/stages/adaptive_limit.h"

namespace orvo::agent::stages {
namespace {

// The read target with the most recorded failures (on a tie the last one
// met) as "{target} (failed {n}x)"; empty without any.
std::string repeated_read_failures(const ToolPassState& st) {
    const std::pair<const std::string, std::uint64_t>* worst = nullptr;
    for (const auto& entry : st.read_failures) {
        if (!worst || entry.second >= worst->second) worst = &entry;
    }
    if (!worst) return {};
    return worst->first + " (failed " + std::to_string(worst->second) + "x)";
}

bool user_asked_to_stop(const RunCore& st, const RunInput& in) {
    auto rows = get_session_messages(*in.services.sessions, in.session_id);
    if (!rows) return false;  // a failed read sees no stop request
    return check_user_stop_request(*rows, st.iteration).has_value();
}

}  // namespace

Outcome check_adaptive_limit(RunCore& st, const ToolPassState& tools, const RunInput& in) {
    const std::uint64_t max = in.request.max_iterations;
    if (st.iteration <= max) return Outcome::Continue;
    if (st.consecutive_error_iterations < 2 && !user_asked_to_stop(st, in)) {
        if (st.iteration == max + 1) {
            log().info("adaptive limit: extending past " + std::to_string(max) + " (making progress)",
                       {{"session_id", in.session_id}});
        }
        return Outcome::Continue;
    }
    st.exit_reason = "adaptive_limit_no_progress";
    log().warn("agentic loop stopping at adaptive iteration limit \xE2\x80\x94 no progress",
               {{"session_id", in.session_id},
                {"iteration", st.iteration},
                {"consecutive_error_iterations", st.consecutive_error_iterations},
                {"last_tool", tools.call_history_names.empty() ? std::string() : tools.call_history_names.back()},
                {"repeated_read_failures", repeated_read_failures(tools)}});
    return Outcome::RunEnd;
}

}  // namespace orvo::agent::stages
