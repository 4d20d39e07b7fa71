// An answer cut off at the output limit: asked again with the larger
// limit, then continued with resume prompts; the cut answer is stored
// already, so each next request holds what came so far.
#include "agent/stages/output_limit.h"

namespace orvo::agent::stages {
namespace {

constexpr std::string_view resume_reminder =
    "Your previous response was cut off by the output token limit. Resume directly from where you stopped "
    "\xE2\x80\x94 no recap, no apology. If you had pending tool calls, make them now.";

}  // namespace

Outcome recover_output_limit(RunCore& st, OutputLimitState& limit, Iteration& it, const RunInput& in) {
    if (!it.tool_calls.empty()) return Outcome::Continue;
    const bool truncated = it.stop_reason && (*it.stop_reason == "max_tokens" || *it.stop_reason == "length");
    if (!truncated) {
        limit.max_output_recoveries = 0;
        limit.output_limit_escalated = false;
        return Outcome::Continue;
    }
    if (!limit.output_limit_escalated) {
        log().info("output truncated at 16K tokens, retrying with 64K",
                   {{"iteration", st.iteration}, {"session_id", in.session_id}});
        limit.output_limit_escalated = true;
        return Outcome::NextIteration;
    }
    if (limit.max_output_recoveries < output_recovery_budget) {
        limit.max_output_recoveries += 1;
        log().info(
            "max output tokens recovery",
            {{"iteration", st.iteration}, {"session_id", in.session_id}, {"attempt", limit.max_output_recoveries}});
        queue_reminder(st, resume_reminder);
        return Outcome::NextIteration;
    }
    return Outcome::Continue;  // the cut answer stands
}

}  // namespace orvo::agent::stages
