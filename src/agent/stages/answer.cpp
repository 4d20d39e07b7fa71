// The answer of one iteration: the stored assistant turn, then what it
// means for the run (a text answer, an empty one, tool calls).
#include "agent/stages/answer.h"
#include "agent/stages/tool_pass.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "agent/sessions/request_messages.h"
#include "agent/sessions/session_manager.h"
#include "agent/stages/turn_hook_points.h"
#include "core/log_result.h"
#include "core/text.h"
#include "tools/skill_tool/skill_tool.h"

namespace orvo::agent::stages {
namespace {

constexpr std::string_view keep_working_reminder =
    "You stopped early but your task is not complete. Keep working \xE2\x80\x94 use your tools to make more progress. "
    "Do not summarize or ask to continue. Take the next action.";
constexpr std::string_view process_results_reminder =
    "You just executed tool calls but returned an empty response. Please process the tool results above and "
    "continue with the task.";
// Used when the stop reason names tool calls but the answer holds none.
constexpr std::string_view announced_calls_reminder =
    "Your previous response ended as if calling tools, but no tool calls arrived. Make the tool calls now \xE2\x80\x94 "
    "do not re-introduce the task.";

Outcome text_answer(RunCore& st, Iteration& it, const RunInput& in);
Outcome empty_answer(RunCore& st, const RunInput& in);
Outcome tool_answer(RunCore& st, ToolPassState& tools, Iteration& it, const RunInput& in);

}  // namespace

// Keeps the order of `calls`, and gives "[]" for none; store_answer passes no calls value at all
// in that case.
std::string tool_calls_json(const std::vector<ai::ToolCall>& calls) {
    auto out = nlohmann::json::array();
    // A secret given to the skill tool is never stored with the call.
    for (const auto& c : calls) {
        // Only the stored copy is redacted. The iteration's own calls stay as they were, so the
        // tool pass still gets the real input.
        out.push_back({{"id", c.id}, {"input", tools::redact_tool_call_input(c.name, *c.input)}, {"name", c.name}});
    }
    return out.dump();
}

// Has to run before finish_turn, whose tool pass needs the assistant row in the history ahead of
// its results. Any outcome but Continue means the turn must not go on.
Outcome store_answer(RunCore& st, Iteration& it, const RunInput& in) {
    SessionManager& sessions = *in.services.sessions;
    // Comes first so that the emptiness test and the stored row both see the rewritten answer.
    rewrite_received_answer(it, in);
    const bool with_calls = !it.tool_calls.empty();
    // An answer with thinking blocks alone is not stored either. Continue leaves it to
    // finish_turn, which decides between a retry and the end.
    if (it.response_text.empty() && !with_calls) return Outcome::Continue;
    nlohmann::json meta = nlohmann::json::object();
    // A single text block adds nothing to the row's text, so it is not recorded. Text followed by
    // call 0 gives [{"type":"text"},{"toolCallIndex":0,"type":"tool"}], which keeps the order the
    // two came in.
    if (it.content_blocks.size() >= 2 || (it.content_blocks.size() == 1 && it.content_blocks[0].first == "tool")) {
        auto blocks = nlohmann::json::array();
        for (const auto& [kind, index] : it.content_blocks) {
            if (kind == "text") {
                blocks.push_back({{"type", "text"}});
            } else {
                blocks.push_back({{"toolCallIndex", index}, {"type", "tool"}});
            }
        }
        meta["contentBlocks"] = std::move(blocks);
    }
    if (!it.thinking_blocks.empty()) meta[thinking_blocks_member] = thinking_blocks_json(it.thinking_blocks);
    std::optional<std::string> metadata;
    // Without members the metadata stays absent instead of becoming "{}".
    if (!meta.empty()) metadata = meta.dump();
    std::optional<std::string> calls;
    if (with_calls) calls = tool_calls_json(it.tool_calls);
    if (auto stored = sessions.append_message(in.session_id, "assistant", it.response_text, calls, std::nullopt,
                                               metadata);
        !stored) {
        log().warn("failed to save assistant message to DB",
                   {{"session_id", in.session_id}, {"error", stored.error().to_string()}});
        // Going on would run tool calls whose call the history lacks and
        // store their results after an answer it never kept: the run ends.
        return fail(st, "Failed to save assistant message: " + stored.error().to_string());
    }
    // Placed after the append, so an answer that could not be saved is not announced.
    announce_stored_answer(it, in);
    return Outcome::Continue;
}

// The calls decide, not the stop reason: an answer with both text and calls takes the tool path.
Outcome finish_turn(RunCore& st, ToolPassState& tools, Iteration& it, const RunInput& in) {
    return it.tool_calls.empty() ? text_answer(st, it, in) : tool_answer(st, tools, it, in);
}

namespace {

// The order of the tests matters: the minimum of iterations first, then blank text, then announced
// but absent calls, and only then the normal end. With a minimum of 3, a text answer in iteration
// 2 forces another round, while one in iteration 3 may end the run.
Outcome text_answer(RunCore& st, Iteration& it, const RunInput& in) {
    // Output-limit recovery (a "length" stop) comes first here.
    if (in.request.min_iterations != 0 && st.iteration < in.request.min_iterations) {
        if (in.request.cancel_token.is_cancelled()) {
            // A cancelled run takes the cancellation exit, not the
            // normal completion with its summary and memory work.
            log().info("skipping budget continuation: run was cancelled", {{"session_id", in.session_id}});
            return Outcome::Cancelled;
        }
        // An answer with no text at all skips this reminder and goes on to the empty-answer
        // handling below.
        if (!it.response_text.empty()) {
            log().info("budget continuation: forcing next iteration", {{"min", in.request.min_iterations}});
            queue_reminder(st, keep_working_reminder);
            return Outcome::NextIteration;
        }
    }
    if (core::trim_unicode(it.response_text).empty()) return empty_answer(st, in);
    // The retry budget thus covers empty answers since the last text that got this far, not those
    // of the whole run.
    st.empty_response_retries = 0;

    // Runs before the check for announced calls, so it also fires for an answer that is then
    // retried.
    text_turn_hook(st, in);
    const bool announced = it.stop_reason && (*it.stop_reason == "tool_use" || *it.stop_reason == "tool_calls");
    // Once this budget is spent, the text is accepted as the final answer in spite of its stop
    // reason.
    if (announced && st.stop_reason_retries < stop_reason_retry_budget) {
        st.stop_reason_retries += 1;
        log().warn("stop_reason says tool_calls but none were parsed \xE2\x80\x94 retrying iteration",
                   {{"iteration", st.iteration},
                    {"session_id", in.session_id},
                    {"attempt", st.stop_reason_retries}});
        queue_reminder(st, announced_calls_reminder);
        return Outcome::NextIteration;
    }
    st.exit_reason = text_response_exit_reason(it.stop_reason);
    log().debug("agentic loop complete",
                {{"iteration", st.iteration}, {"session_id", in.session_id}, {"exit_reason", st.exit_reason}});
    return Outcome::RunEnd;
}

// Escalates in steps: one nudge if a tool result is among the latest rows, then plain retries up
// to the budget, then a placeholder answer and the end of the run. The nudge does not use up a
// retry.
Outcome empty_answer(RunCore& st, const RunInput& in) {
    SessionManager& sessions = *in.services.sessions;
    bool recent_tool = false;
    if (auto rows = get_session_messages(sessions, in.session_id)) {
        const std::size_t n = rows->size();
        // Looks at the last five rows: of 8 it reads 3 to 7, of 4 all. The comparison keeps the
        // unsigned subtraction from wrapping. A failed read counts as no recent tool.
        for (std::size_t i = n > 5 ? n - 5 : 0; i < n; ++i) recent_tool = recent_tool || (*rows)[i].role == "tool";
    }
    if (recent_tool && !st.empty_after_tools_nudged) {
        st.empty_after_tools_nudged = true;
        log().warn("empty response after tool calls \xE2\x80\x94 nudging model to continue",
                   {{"iteration", st.iteration}, {"session_id", in.session_id}});
        queue_reminder(st, process_results_reminder);
        return Outcome::NextIteration;
    }
    if (st.empty_response_retries < empty_retry_budget) {
        // No reminder is queued here, unlike in the nudge above.
        st.empty_response_retries += 1;
        log().warn("empty response \xE2\x80\x94 retrying", {{"iteration", st.iteration},
                                                             {"session_id", in.session_id},
                                                             {"retry", st.empty_response_retries}});
        return Outcome::NextIteration;
    }
    st.exit_reason = "empty_response_exhausted";
    log().warn("empty response after " + std::to_string(empty_retry_budget) + " retries \xE2\x80\x94 giving up",
               {{"iteration", st.iteration}, {"session_id", in.session_id}});
    // A failed append is only logged, as the run ends here anyway and no later step builds on this
    // row.
    core::warn_if_failed(
        log(), "failed to store the message",
        sessions.append_message(in.session_id, "assistant", "(empty)", std::nullopt, std::nullopt, std::nullopt));
    // Sends the same placeholder that was stored, so the live view and the history agree.
    forward(in, text_event("(empty)"));
    return Outcome::RunEnd;
}

Outcome tool_answer(RunCore& st, ToolPassState& tools, Iteration& it, const RunInput& in) {
    // Asked before any name is recorded or tool is run, so a plan that is not approved leaves no
    // trace of its calls in the run state.
    if (Outcome plan = approve_plan(st, it, in); plan != Outcome::Continue) return plan;
    // Such a provider has already run the calls itself; passing them to the tool pass would run
    // them a second time.
    if (it.provider->handles_tools()) {
        log().info("CLI provider handled tools via MCP", {{"session_id", in.session_id}});
        return Outcome::RunEnd;
    }
    // Recorded before the pass, so calls that fail are included, and a tool called twice is listed
    // twice.
    for (const auto& call : it.tool_calls) st.tool_call_names.push_back(call.name);
    return run_tool_pass(st, tools, it, in);
}

}  // namespace

}  // namespace orvo::agent::stages
