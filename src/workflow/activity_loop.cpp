/*
 * Runs one workflow activity as a conversation between a model and its tools. Each round sends the
 * whole conversation to the provider, collects text and tool calls, passes the calls through the
 * approval gate, executes them in order and appends their results for the next round. The loop
 * ends with an output when the model answers without calls, or with a WorkflowError for a limit, a
 * failure, a cancellation, a tool that ends the run, or a call that needs approval. In that last
 * case the conversation and the parked call are stored, and a later run passes them back in to
 * continue.
 */
#include "workflow/activity_loop.h"

#include <charconv>
#include <span>
#include <thread>

#include <nlohmann/json.hpp>

#include "ai/provider_error.h"
#include "core/json_record.h"
#include "core/log_result.h"
#include "core/text.h"
#include "core/utf8.h"
#include "db/workflow_run_queries.h"
#include "tools/tool.h"
#include "tools/tool_context.h"
#include "tools/workflow_control/exit_tool.h"
#include "workflow/definition.h"
#include "workflow/logs.h"

namespace orvo::workflow {

namespace {

constexpr std::string_view continuation_text =
    "You stopped early but your task is not complete. Keep working — use your tools to make more progress. Do not "
    "summarize or ask to continue. Take the next action.";

// The answer to one tool call. `tool_call_id` ties it to its call, so each call of a round needs
// exactly one of these before the model is asked again.
struct RoundResult {
    std::string tool_call_id;
    std::string content;
    bool is_error = false;
};

nlohmann::json result_json(const RoundResult& r) {
    return {{"tool_call_id", r.tool_call_id}, {"content", r.content}, {"is_error", r.is_error}};
}

// Puts the results of a whole round into a single "tool" message, the form that
// tool_results_fallback later reads back.
ai::Message tool_message(const std::vector<RoundResult>& results) {
    nlohmann::json arr = nlohmann::json::array();
    for (const auto& r : results) arr.push_back(result_json(r));
    ai::Message m;
    m.role = "tool";
    m.tool_results = std::move(arr);
    return m;
}

ai::Message text_message(std::string role, std::string content) {
    ai::Message m;
    m.role = std::move(role);
    m.content = std::move(content);
    return m;
}

// Tries the exact name against all tools before the stripped one, so a tool whose real name
// carries the prefix still wins. Gives null when neither matches. `log_strip` keeps the warning to
// one lookup per call, since a call may be looked up in two lists.
std::shared_ptr<tools::Tool> find_among(const std::vector<std::shared_ptr<tools::Tool>>& tools, std::string_view name,
                                        bool log_strip) {
    for (const auto& t : tools)
        if (t->name() == name) return t;
    std::string stripped = strip_mcp_prefix(name);
    if (stripped == name) return nullptr;
    if (log_strip)
        engine_log().warn("stripped MCP prefix from tool call", {{"requested", name}, {"resolved", stripped}});
    for (const auto& t : tools)
        if (t->name() == stripped) return t;
    return nullptr;
}

std::shared_ptr<tools::Tool> find_tool(const LoopServices& s, std::string_view name, bool log_strip) {
    return find_among(s.tools, name, log_strip);
}

// What one executed call came to: an end of the loop, or a result for the model.
struct Classified {
    std::optional<WorkflowError> end;
    RoundResult result;
};

// A blocked result and a successful result that starts with the exit marker both end the loop; the
// text after the marker becomes the exit reason. An error result that starts with the marker is
// handed to the model like any other.
Classified classify(const ai::ToolCall& call, tools::ToolResult r) {
    if (r.blocked) return {WorkflowError::blocked(std::move(r.content)), {}};
    if (!r.is_error && r.content.size() >= tools::workflow_exit_marker.size() &&
        r.content.starts_with(tools::workflow_exit_marker))
        return {WorkflowError::exited(r.content.substr(tools::workflow_exit_marker.size())), {}};
    return {std::nullopt, {call.id, std::move(r.content), r.is_error}};
}

std::optional<std::int64_t> step_index_number(std::string_view text) {
    // std::from_chars accepts no leading plus, so it is removed first: "+7" gives 7.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text == "-") return std::nullopt;
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be a number in range: "7a" stops before the end and gives nothing, as
    // does a value too large for 64 bits.
    if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
    return v;
}

// The form of a call both in the assistant message and in the stored pending tool. `input` is
// dereferenced, so it must not be null.
nlohmann::json call_json(const ai::ToolCall& c) { return {{"id", c.id}, {"name", c.name}, {"input", *c.input}}; }

// The gate of a plugin operation; none when the call may run.
struct GateOutcome {
    std::optional<RoundResult> refused;  // an error result for the model
    std::optional<WorkflowError> end;    // suspended, or the suspension was not stored
};

// The conversation stored with a suspension: the round's earlier results
// and, for the calls after the parked one, a note that they did not run, so
// that every call of the round has its result once the parked call's
// result follows on resumption.
std::vector<ai::Message> suspended_conversation(const std::vector<ai::Message>& conversation,
                                                const std::vector<RoundResult>& earlier,
                                                std::span<const ai::ToolCall> later) {
    std::vector<ai::Message> out = conversation;
    std::vector<RoundResult> results = earlier;
    // For calls a, b and c with b parked, this stores the result of a and the note for c. Only b
    // is left open, and its result is added by run_activity_agent_loop on resumption.
    for (const auto& c : later) results.push_back({c.id, "not executed: run was suspended for approval", true});
    if (!results.empty()) out.push_back(tool_message(results));
    return out;
}

// The gate of a call whose tool's rules name an operation that the owner's
// operation policy decides (with its default for one it does not list);
// none when the call may run.
std::optional<GateOutcome> approval_gate(const tools::Tool& tool, const tools::ToolContext& tool_ctx,
                                         const ai::ToolCall& call, const std::vector<ai::Message>& conversation,
                                         const std::vector<RoundResult>& earlier, std::span<const ai::ToolCall> later,
                                         const ActivityCallContext& ctx, const Activity& activity,
                                         const LoopServices& s) {
    // Without an approval set-up or policies, no call is held back here.
    if (!s.approval || !s.approval->policies) return std::nullopt;
    const nlohmann::json& input = *call.input;
    const auto rule = tool.call_rules().approval(tool_ctx, input);
    // An operation without a default policy or without a name is not subject to approval.
    if (!rule.operation || !rule.operation->policy_default || rule.operation->operation.empty()) return std::nullopt;
    const std::string& operation = rule.operation->operation;
    // The normalised name is used for the policy lookup and the stored row, while messages to the
    // model quote the name as the tool gave it.
    std::string normalised = tools::normalize_operation_name(operation);
    auto level = tools::is_side_effect_operation(*s.approval->policies, normalised);
    // Two of the levels are settled without the owner: always lets the call run, and blocked
    // answers it with an error. Any other level falls through to the suspension.
    if (level == tools::OperationLevel::always) return std::nullopt;
    if (level == tools::OperationLevel::blocked)
        return GateOutcome{RoundResult{call.id,
                                       "The operation '" + operation +
                                           "' is turned OFF (Blocked) for this AI employee in its Controls. Do not "
                                           "retry or work around it.",
                                       true},
                           std::nullopt};
    std::string display;
    if (auto d = input.find("display"); d != input.end() && d->is_string())
        display = std::string(core::trim_unicode(d->get_ref<const std::string&>()));
    // The owner decides by this sentence, so a missing, non-text or blank one does not suspend the
    // run. The model gets an error that tells it how to repeat the call.
    if (display.empty())
        return GateOutcome{
            RoundResult{call.id,
                        "The operation '" + operation +
                            "' needs the owner's approval, and the approval prompt requires a `display` sentence. "
                            "Retry the SAME call adding display: one plain-language sentence a non-technical person "
                            "understands — real names and formatted amounts, never raw ids or cents.",
                        true},
            std::nullopt};
    db::RunSuspension row;
    row.agent_id = ctx.agent_id;
    row.binding_name = s.approval->binding_name;
    row.activity_id = activity.id;
    row.step_index = step_index_number(ctx.step_index);
    // Stores the conversation with this round's other results but without one for the parked call,
    // which is kept separately in `pending_tool`.
    row.messages = core::write_json(suspended_conversation(conversation, earlier, later));
    row.pending_tool = call_json(call).dump();
    row.operation = normalised;
    row.display = display;
    // Without a stored suspension the run could not be resumed, so this ends the activity with an
    // error rather than running the call unapproved.
    if (!s.store) return GateOutcome{std::nullopt, WorkflowError::database("failed to persist approval suspension: no store")};
    // The suspension is saved before the status changes, so a run marked as awaiting approval has
    // a row to resume from.
    if (auto saved = db::save_run_suspension(*s.store, ctx.run_id, row); !saved)
        return GateOutcome{std::nullopt,
                           WorkflowError::database("failed to persist approval suspension: " + saved.error().to_string())};
    // A failure here is only logged: the suspension is already stored, and the caller still gets
    // the awaiting_approval result.
    core::warn_if_failed(engine_log(), "failed to mark workflow run awaiting approval",
                         db::update_workflow_run(*s.store, ctx.run_id, "awaiting_approval", activity.id, std::nullopt));
    return GateOutcome{std::nullopt, WorkflowError::awaiting_approval(normalised, display)};
}

}  // namespace

// Builds the context that the tools of a run share. For agent "a1" and run "r1" the session key is
// "agent:a1:workflow:r1"; without an agent id the key stays as tool_context_for_origin left it,
// and only the session id names the run.
tools::ToolContext workflow_tool_context(std::string_view agent_id, std::string_view run_id, tools::Origin origin,
                                         const core::CancellationToken& cancel) {
    auto tc = tools::tool_context_for_origin(origin);
    if (!agent_id.empty()) tc.session_key = "agent:" + std::string(agent_id) + ":workflow:" + std::string(run_id);
    tc.session_id = std::string(run_id);
    tc.unattended = true;
    tc.cancel = cancel;
    return tc;
}

ai::RunContext run_context_of(const ActivityCallContext& call) {
    // The values are passed by position, so their order has to match ai::RunContext.
    return {call.agent_id, call.run_id, call.workflow_id, call.activity_id, call.step_index};
}

std::string strip_mcp_prefix(std::string_view name) {
    if (name.size() <= 4 || !name.starts_with("mcp__")) return std::string(name);
    // Position 5 is just past "mcp__", so this finds the separator after the server part.
    // "mcp__files__read" gives "read", "mcp__a__b__c" gives "b__c", and "mcp__files" has no second
    // separator and stays whole.
    auto second = name.find("__", 5);
    if (second == std::string_view::npos) return std::string(name);
    return std::string(name.substr(second + 2));
}

// Finds a substitute output for a model that ended without text: the joined results of the latest
// round that has any successful, non-empty content. Gives an empty string when there is no such
// round.
std::string tool_results_fallback(const std::vector<ai::Message>& conversation) {
    for (auto it = conversation.rbegin(); it != conversation.rend(); ++it) {
        if (it->role != "tool" || !it->tool_results || !it->tool_results->is_array()) continue;
        std::string joined;
        bool any = false;
        for (const auto& r : *it->tool_results) {
            if (!r.is_object()) continue;
            auto err = r.find("is_error");
            if (err != r.end() && err->is_boolean() && err->get<bool>()) continue;
            auto c = r.find("content");
            if (c == r.end() || !c->is_string() || c->get_ref<const std::string&>().empty()) continue;
            if (any) joined += "\n---\n";
            joined += c->get_ref<const std::string&>();
            any = true;
        }
        // A round with nothing but errors or empty results is passed over, and the search goes on
        // to an older one.
        if (!any) continue;
        // The limit is in bytes, and the cut respects UTF-8 so that no character is split. With
        // the dots added, the text is at most 4003 bytes long.
        if (joined.size() > 4000) joined = std::string(core::truncate_utf8_bytes(joined, 4000)) + "...";
        return joined;
    }
    return {};
}

// Retries only the opening of a stream; an error event inside an open stream is left to the
// caller. With `attempts` at 3 there are up to three calls with a wait before the second and the
// third. The last error is returned unchanged.
ai::StreamResult stream_with_retry(ai::Provider& provider, const ai::ChatRequest& request,
                                   const StreamRetryPolicy& policy) {
    for (int attempt = 1;; ++attempt) {
        auto rx = provider.stream(request);
        if (rx) return rx;
        const auto& e = rx.error();
        if (attempt >= policy.attempts) return rx;
        using K = ai::ProviderError::Kind;
        // Only errors that may pass by themselves are retried. An Api error counts only when it
        // calls itself retryable, so a request the provider rejects for good fails at once.
        bool retry = e.is(K::Request) || e.is(K::Stream) || e.is(K::RateLimit) || (e.is(K::Api) && e.retryable()) ||
                     ai::is_retryable_stream_error(e);
        if (!retry) return rx;
        engine_log().warn("workflow provider error, retrying", {{"attempt", attempt}, {"error", e.to_string()}});
        if (request.cancel) {
            // The wait ends early on cancellation. What is returned then is the provider's error,
            // so the caller has to check its token to tell the two apart.
            if (request.cancel->wait_for(policy.wait)) return rx;
        } else {
            std::this_thread::sleep_for(policy.wait);
        }
    }
}

WorkflowResult<ActivityOutput> run_activity_agent_loop(std::vector<ai::Message> conversation,
                                                       const ActivityCallContext& call_ctx,
                                                       std::optional<ai::ToolCall> pending_tool,
                                                       const Activity& activity, const LoopServices& s,
                                                       const std::string& system_prompt,
                                                       std::uint32_t& activity_tokens) {
    const auto tool_ctx = workflow_tool_context(call_ctx.agent_id, call_ctx.run_id, s.origin, s.cancel);
    auto run_tool = [&](const tools::Tool& tool, const ai::ToolCall& call) {
        return tool.execute(tool_ctx, *call.input);
    };

    // Resumption of a suspended run: the parked call is executed first. It does not go through
    // approval_gate again, which would only suspend it once more.
    if (pending_tool) {
        if (s.cancel.is_cancelled()) return std::unexpected(WorkflowError::cancelled());
        auto tool = find_tool(s, pending_tool->name, false);
        // A tool that is no longer there gives an error result instead of ending the run, because
        // the open call in the stored conversation still needs an answer.
        Classified c = tool ? classify(*pending_tool, run_tool(*tool, *pending_tool))
                            : Classified{std::nullopt, {pending_tool->id, "tool not found: " + pending_tool->name, true}};
        if (c.end) return std::unexpected(std::move(*c.end));
        conversation.push_back(tool_message({c.result}));
    }

    // Counts the finished rounds of this invocation, whether they ran tools or only forced a
    // continuation.
    std::uint32_t iteration = 0;
    // `tokens_used` covers this invocation and is checked against the budget. `activity_tokens`
    // belongs to the caller and is raised at the same time, so it holds the usage even when the
    // loop ends with an error.
    std::uint32_t tokens_used = 0;
    std::string last_tool_name;
    std::uint32_t repeat_count = 0;
    std::uint32_t not_found_rounds = 0;
    const std::uint32_t max = activity.token_budget.max;

    for (;;) {
        // Bounds the model calls even when no token budget is set.
        if (iteration >= activity_max_model_calls) return std::unexpected(WorkflowError::max_iterations(activity.id));
        if (s.cancel.is_cancelled()) return std::unexpected(WorkflowError::cancelled());
        std::string turn_text;
        std::vector<ai::ToolCall> turn_calls;

        ai::ChatRequest req;
        // A copy, because the loop goes on adding to its own conversation after the request.
        req.messages = conversation;
        req.tools = s.definitions;
        req.system = system_prompt;
        req.model = activity.model;
        req.max_tokens = activity_max_tokens;
        req.run_context = run_context_of(call_ctx);
        req.cancel = s.cancel;
        auto rx = stream_with_retry(*s.provider, req, s.retry);
        if (!rx) {
            // Checked before the provider error, since stream_with_retry returns that error when
            // its wait was cancelled.
            if (s.cancel.is_cancelled()) return std::unexpected(WorkflowError::cancelled());
            return std::unexpected(WorkflowError::provider_failed(rx.error().to_string()));
        }
        for (bool reading = true; reading;) {
            auto ev = rx->recv_until(s.cancel);
            if (!ev) {
                if (ev.error() == core::RecvError::Cancelled) return std::unexpected(WorkflowError::cancelled());
                // A stream that closes without a Done event is treated as a finished turn, and
                // what has arrived so far is used.
                break;
            }
            switch (ev->kind) {
                case ai::StreamEventKind::Text: turn_text += ev->text; break;
                case ai::StreamEventKind::ToolCall:
                    if (ev->tool_call) turn_calls.push_back(std::move(*ev->tool_call));
                    break;
                case ai::StreamEventKind::Error:
                    // Text and calls already collected in this turn are dropped, and none of its
                    // tools run.
                    return std::unexpected(WorkflowError::activity_failed(activity.id, ev->error.value_or("")));
                case ai::StreamEventKind::Usage:
                    if (ev->usage) {
                        // Added up instead of overwritten, so a turn that sends several usage
                        // events has all of them counted.
                        std::uint32_t n = ev->usage->input_tokens + ev->usage->output_tokens;
                        tokens_used += n;
                        activity_tokens += n;
                    }
                    break;
                case ai::StreamEventKind::Done: reading = false; break;
                default: break;
            }
        }
        // Checked after the turn is complete and before its tools run. A budget of 1000 lets 1000
        // tokens pass and ends the activity at 1001; a budget of 0 means no limit.
        if (max != 0 && tokens_used > max)
            return std::unexpected(WorkflowError::token_budget_exceeded(activity.id, tokens_used, max));

        if (turn_calls.empty()) {
            // With `min_iterations` at 3, answers without calls are sent back while `iteration` is
            // 0, 1 or 2 and accepted at 3. Tool rounds count towards the minimum, and an empty
            // answer is not sent back.
            if (activity.min_iterations != 0 && iteration < activity.min_iterations && !turn_text.empty()) {
                engine_log().info("budget continuation: forcing next iteration",
                                  {{"activity_id", activity.id}, {"iteration", iteration}, {"min", activity.min_iterations}});
                conversation.push_back(text_message("assistant", std::move(turn_text)));
                conversation.push_back(text_message("user", std::string(continuation_text)));
                ++iteration;
                continue;
            }
            std::string output = std::move(turn_text);
            // Some models stop silently after their last tool call, so the latest tool results
            // stand in for the missing text.
            if (output.empty() && iteration > 0) output = tool_results_fallback(conversation);
            return ActivityOutput{std::move(output), tokens_used};
        }

        ai::Message assistant = text_message("assistant", std::move(turn_text));
        nlohmann::json calls = nlohmann::json::array();
        for (const auto& c : turn_calls) calls.push_back(call_json(c));
        assistant.tool_calls = std::move(calls);
        // The assistant message with the calls has to come before the message with their results.
        // It is also added before the gate, so that a stored suspension contains the parked call's
        // round.
        conversation.push_back(std::move(assistant));

        std::vector<RoundResult> results;
        for (std::size_t k = 0; k < turn_calls.size(); ++k) {
            const auto& call = turn_calls[k];
            auto tool = find_tool(s, call.name, true);
            // A tool that is not offered to this activity may still have rules in `rule_tools`.
            // They are applied first, so such a call can be refused or suspended before it is
            // reported as not found.
            const auto ruled = tool ? tool : find_among(s.rule_tools, call.name, false);
            // A view into `turn_calls`, which must not change while the calls are processed. For
            // the last call it is empty.
            const auto later = std::span<const ai::ToolCall>(turn_calls).subspan(k + 1);
            if (ruled) {
                if (auto gate =
                        approval_gate(*ruled, tool_ctx, call, conversation, results, later, call_ctx, activity, s)) {
                    // A gate outcome holds either an end or a refusal, so `refused` is set
                    // whenever `end` is not. A refusal answers only this call, and the round goes
                    // on.
                    if (gate->end) return std::unexpected(std::move(*gate->end));
                    results.push_back(std::move(*gate->refused));
                    continue;
                }
            }
            if (!tool) {
                results.push_back({call.id, "tool not found: " + call.name, true});
                continue;
            }
            // Checked before each execution, so a cancellation during one tool keeps the next from
            // starting.
            if (s.cancel.is_cancelled()) return std::unexpected(WorkflowError::cancelled());
            Classified c = classify(call, run_tool(*tool, call));
            // Ends the whole activity at once; later calls of the round do not run, and the
            // results gathered so far are discarded.
            if (c.end) return std::unexpected(std::move(*c.end));
            results.push_back(std::move(c.result));
        }

        // Repetition is counted by the first call of each round only, whatever the arguments and
        // the other calls are. `turn_calls` is not empty here, as the branch without calls has
        // already returned or continued.
        const std::string& first = turn_calls.front().name;
        if (first == last_tool_name) {
            ++repeat_count;
        } else {
            last_tool_name = first;
            repeat_count = 1;
        }
        // Stays true only if every result of the round is a not-found error. One call that found
        // its tool is enough to reset the count below.
        bool all_not_found = !results.empty();
        for (const auto& r : results)
            all_not_found = all_not_found && r.is_error && r.content.find("tool not found") != std::string::npos;
        if (all_not_found) {
            // The count is raised before the comparison, so two such rounds in a row are tolerated
            // and the third ends the activity.
            if (++not_found_rounds > 2) {
                std::string names;
                for (const auto& c : turn_calls) names += (names.empty() ? "" : ", ") + c.name;
                return std::unexpected(WorkflowError::activity_failed(activity.id, "repeated tool-not-found for: " + names));
            }
        } else {
            not_found_rounds = 0;
        }
        conversation.push_back(tool_message(results));
        // From the third round in a row on, each further round adds the reminder with the current
        // count. It follows the tool message so that the calls are answered first, and it does not
        // end the loop.
        if (repeat_count >= 3)
            conversation.push_back(text_message(
                "user", "You have called '" + last_tool_name + "' " + std::to_string(repeat_count) +
                            " times in a row. Take a different action or complete this activity by responding without "
                            "tool calls."));
        ++iteration;
    }
}

}  // namespace orvo::workflow
