/*
 * Carries one agent activity from its attempts down to the model loop. Control passes from
 * run_activity_attempts to run_activity, which builds services and instructions and then either
 * hands a single conversation to run_activity_agent_loop or, when the activity has steps, enters
 * run_steps. There each step runs the agent loop and then evaluate_step, and parse_step_decision
 * turns the evaluator's answer into going on or leaving the workflow. The caller's activity_tokens
 * counter goes by reference through the whole chain and is not reset here, so it adds up over
 * steps and attempts. The kind of a returned WorkflowError decides whether another attempt
 * follows.
 */
#include "workflow/activity_runner.h"

#include <nlohmann/json.hpp>

#include "core/log_result.h"
#include "core/text.h"
#include "core/utf8.h"
#include "db/task_queries.h"
#include "db/workflow_run_queries.h"
#include "tools/tool.h"
#include "workflow/definition.h"
#include "workflow/identity_section.h"
#include "workflow/logs.h"

namespace orvo::workflow {

namespace {

ai::Message user_message(std::string content) {
    ai::Message m;
    m.role = "user";
    m.content = std::move(content);
    return m;
}

// Calling an empty std::function throws std::bad_function_call, hence the test before the call.
void send(const RunEnvironment& env, ActivityUpdate u) {
    if (env.updates) env.updates(u);
}

// An unset answer means the stream reported an error; that differs from an answer with empty text,
// though run_steps goes on to the next step in both cases.
struct Evaluation {
    std::optional<std::string> answer;
    std::uint32_t tokens = 0;
};

// Asks the model, in a separate request without tools, whether the run goes on after the
// zero-based step i. The error of stream_with_retry is passed to the caller, while an error event
// inside the stream gives an Evaluation without an answer, so a lost verdict does not stop the
// workflow.
std::expected<Evaluation, ai::ProviderError> evaluate_step(const RunEnvironment& env, const std::string& system,
                                                           std::size_t i, const std::vector<std::string>& steps,
                                                           const std::string& output,
                                                           const ActivityCallContext& call) {
    std::string remaining;
    // The index is zero-based but the text counts from one: with i = 0 and three steps, the list
    // names Step 2 and Step 3. After the last step it stays empty and gets the placeholder below.
    for (std::size_t k = i + 1; k < steps.size(); ++k) {
        if (!remaining.empty()) remaining += "\n";
        remaining += "- Step " + std::to_string(k + 1) + ": " + std::string(core::truncate_utf8_bytes(steps[k], 200));
    }
    if (remaining.empty()) remaining = "(none — this is the final step)";
    std::string text = system + "\n\n## Step Evaluation Mode\nYou are evaluating the output of Step " +
                       std::to_string(i + 1) + "/" + std::to_string(steps.size()) + ": \"" + steps[i] +
                       "\"\n\nSteps that have NOT run yet:\n" + remaining +
                       "\n\nBased on the workflow context above and the step output below, respond with EXACTLY ONE "
                       "of:\n- proceed — step completed its stated goal, continue to the next step\n- exit:<reason> — "
                       "ONLY when the task is inapplicable to this data, a required precondition failed, or "
                       "continuing would be harmful\n\nNEVER exit because the work so far looks complete or "
                       "sufficient — the remaining steps exist for a reason and often perform the required side "
                       "effects (storing, sending, recording). \"Task completed\" and \"no actions required\" are NOT "
                       "valid exit reasons; if this step met its goal, respond proceed. If the remaining steps carry "
                       "their own conditional guards (\"only if\", \"always\", \"skip if\"), respond proceed and let "
                       "the steps self-gate — do not exit on their behalf.\n\nRespond with ONLY the decision. Nothing "
                       "else.";
    ai::ChatRequest req;
    // Only the evaluator sees the output cut to 2000 bytes; the task item and the step
    // conversation get it whole.
    req.messages.push_back(
        user_message("Step output:\n\n" + std::string(core::truncate_utf8_bytes(output, 2000))));
    req.system = std::move(text);
    req.max_tokens = 100;
    req.run_context = run_context_of(call);
    req.cancel = env.cancel;
    auto rx = stream_with_retry(*env.provider, req, env.retry);
    if (!rx) return std::unexpected(rx.error());
    Evaluation ev;
    std::string answer;
    for (;;) {
        auto e = rx->recv_until(env.cancel);
        if (!e) break;
        if (e->kind == ai::StreamEventKind::Text) {
            answer += e->text;
        } else if (e->kind == ai::StreamEventKind::Error) {
            // The text received so far is dropped, so half a decision is not parsed, but the usage
            // counted before the error still goes back to the caller.
            engine_log().warn("step evaluator error: " + e->error.value_or(""));
            return ev;
        } else if (e->kind == ai::StreamEventKind::Usage && e->usage) {
            // Added rather than assigned, so several usage events in one stream all count.
            ev.tokens += e->usage->input_tokens + e->usage->output_tokens;
        } else if (e->kind == ai::StreamEventKind::Done) {
            break;
        }
    }
    ev.answer = std::move(answer);
    return ev;
}

// Gathers what the agent loop needs from the activity's input and the run's environment. The store
// and approval are borrowed pointers, so their targets must outlive the returned services.
LoopServices loop_services(const ActivityInput& input, const RunEnvironment& env) {
    LoopServices s;
    s.store = env.store;
    s.provider = env.provider;
    s.tools = input.tools;
    // With no run-wide tool list, the approval rules are looked up among the activity's own tools.
    s.rule_tools = input.run_tools.empty() ? input.tools : input.run_tools;
    for (const auto& t : input.tools)
        s.definitions.push_back(ai::ToolDefinition{std::string(t->name()), t->description(), t->input_schema()});
    s.approval = env.approval;
    s.retry = env.retry;
    s.cancel = env.cancel;
    s.origin = env.origin;
    return s;
}

// Runs the steps in order over one growing conversation, with a tracked task item per step. It
// returns the last step's output; the token count returned sums the agent loops alone, while
// activity_tokens also takes in the evaluator calls.
WorkflowResult<ActivityOutput> run_steps(const Activity& a, const ActivityInput& input, const RunEnvironment& env,
                                         const LoopServices& services, const InstructionArgs& args,
                                         std::uint32_t& activity_tokens) {
    // Built from run and activity id only, so a retry or a resumed run uses the same list id.
    const std::string list_id = "run:" + env.run_id + ":" + a.id;
    auto items = db::create_tracking_tasks(*env.store, list_id, a.steps);
    if (!items) return std::unexpected(WorkflowError::database(items.error().to_string()));
    // The loop below pairs items and steps by index, so a list of another length would read past
    // its end or report on the wrong step.
    if (items->size() != a.steps.size())
        return std::unexpected(WorkflowError::database("tracking list " + list_id + " holds " +
                                                       std::to_string(items->size()) + " items for " +
                                                       std::to_string(a.steps.size()) + " steps"));
    const std::string system = build_step_system_prompt(a, args);
    const std::size_t n = a.steps.size();
    std::optional<std::uint64_t> resume_at = input.resume ? input.resume->step_index : std::nullopt;
    std::vector<ai::Message> conversation;
    std::uint32_t step_tokens = 0;
    std::string last_output;
    for (std::size_t i = 0; i < n; ++i) {
        // Steps before the parked one are passed over without a model call or an update; their
        // messages are expected in the saved conversation that is loaded at the resumed step.
        if (resume_at && i < *resume_at) continue;
        const auto& item = (*items)[i];
        const std::int64_t seq = item.seq.value_or(static_cast<std::int64_t>(i + 1));
        if (auto ok = db::mark_task_in_progress(*env.store, item.id); !ok)
            engine_log().warn("failed to mark task_item in_progress", {{"task_id", item.id}, {"error", ok.error().to_string()}});
        send(env, TaskUpdated{list_id, item.id, "in_progress", seq});
        const bool resumed_here = resume_at && i == *resume_at;
        // The saved messages replace the conversation, and no new step prompt is added to them.
        if (resumed_here) conversation = input.resume->messages;
        else conversation.push_back(user_message("Step " + std::to_string(i + 1) + "/" + std::to_string(n) + ": " + a.steps[i]));
        // The step index is stored zero-based, unlike the one-based number in the prompts, and can
        // be compared directly with resume_at.
        ActivityCallContext call{env.agent_id, env.run_id, env.workflow_id, a.id, std::to_string(i)};
        std::optional<ai::ToolCall> pending;
        if (resumed_here) pending = input.resume->pending_tool;
        // The conversation is passed as a copy, so tool calls and results of the loop do not reach
        // later steps; they see just the step prompts and final answers added here, plus any
        // resumed messages.
        auto out = run_activity_agent_loop(conversation, call, std::move(pending), a, services, system, activity_tokens);
        if (!out) {
            using K = WorkflowError::Kind;
            // A step waiting for approval goes back to pending because it will be continued;
            // cancelled and blocked runs fall under failed.
            std::string status = out.error().kind() == K::AwaitingApproval ? "pending"
                                 : out.error().kind() == K::Exited        ? "exited"
                                                                          : "failed";
            core::warn_if_failed(
                engine_log(), "failed to update task_item result",
                db::update_task_result(*env.store, item.id, status, std::nullopt, out.error().to_string(), 0, 0));
            send(env, TaskUpdated{list_id, item.id, status, seq});
            return std::unexpected(std::move(out.error()));
        }
        auto ev = evaluate_step(env, system, i, a.steps, out->output, call);
        if (!ev) return std::unexpected(WorkflowError::provider_failed(ev.error().to_string()));
        // Evaluator tokens count against the activity's budget but are left out of the step's own
        // figures.
        activity_tokens += ev->tokens;
        const std::uint32_t t = out->tokens_used;
        auto reason = ev->answer ? parse_step_decision(*ev->answer) : std::nullopt;
        // The step itself succeeded, so its item is completed with its output, yet the activity
        // ends with an Exited error, which run_activity_attempts does not retry. An empty reason
        // still exits, since the optional is set.
        if (reason) {
            // Only the total is known here, so it is split in two halves that add up again: 7
            // tokens become 3 and 4.
            core::warn_if_failed(
                engine_log(), "failed to update task_item completed",
                db::update_task_result(*env.store, item.id, "completed", out->output, std::nullopt, t / 2, t - t / 2));
            send(env, TaskUpdated{list_id, item.id, "completed", seq});
            engine_log().info("orchestrator exited workflow at step", {{"activity", a.id}, {"step", i}, {"reason", *reason}});
            return std::unexpected(WorkflowError::exited("Step " + std::to_string(i + 1) + "/" + std::to_string(n) +
                                                         " evaluator: " + *reason));
        }
        ai::Message answer;
        answer.role = "assistant";
        answer.content = out->output;
        conversation.push_back(std::move(answer));
        step_tokens += t;
        // A maximum of 0 means no limit, and reaching the limit exactly is allowed: with 1000, a
        // count of 1000 passes and 1001 ends the activity. The count includes earlier attempts.
        const std::uint32_t max = a.token_budget.max;
        if (max != 0 && activity_tokens > max)
            return std::unexpected(WorkflowError::token_budget_exceeded(a.id, activity_tokens, max));
        if (auto ok = db::update_task_result(*env.store, item.id, "completed", out->output, std::nullopt, t / 2, t - t / 2); !ok)
            engine_log().warn("failed to update task_item completed", {{"task_id", item.id}, {"error", ok.error().to_string()}});
        send(env, TaskUpdated{list_id, item.id, "completed", seq});
        // The output is moved only now, after the conversation and the task item have taken their
        // copies.
        last_output = std::move(out->output);
    }
    return ActivityOutput{std::move(last_output), step_tokens};
}

}  // namespace

// Only a trimmed answer that begins with lower-case "exit:" counts as an exit. " exit: no data "
// gives "no data", a bare "exit:" gives an empty reason that still exits, and "proceed" or any
// other wording gives none.
std::optional<std::string> parse_step_decision(std::string_view answer) {
    std::string_view t = core::trim_unicode(answer);
    if (t.size() < 5 || !t.starts_with("exit:")) return std::nullopt;
    return std::string(core::trim_unicode(t.substr(5)));
}

// Steps take precedence over the intent as the way to run: an activity with both goes through
// run_steps. The resume state is copied rather than consumed, so a retry starts again from the
// same saved point.
WorkflowResult<ActivityOutput> run_activity(const Activity& a, const ActivityInput& input, const RunEnvironment& env,
                                            std::uint32_t& activity_tokens) {
    // A run of built-in activities alone may start without a model.
    if (!env.provider) return std::unexpected(WorkflowError::provider_failed("no AI provider available"));
    const LoopServices services = loop_services(input, env);
    InstructionArgs args;
    args.prior_results = input.prior_results;
    args.inputs = env.inputs;
    args.skill_texts = env.skill_texts;
    args.emit_source = input.emit_source;
    args.extra = build_identity_and_memory_section(*env.store, env.agent_id);
    for (const auto& t : input.tools) {
        args.tool_names.emplace_back(t->name());
        // Stays true once a tool named "web" has been seen, whatever follows it.
        args.browser_guide = args.browser_guide || t->name() == "web";
    }
    if (!a.steps.empty()) return run_steps(a, input, env, services, args, activity_tokens);

    const std::string system = activity_instructions(a, args);
    std::vector<ai::Message> conversation;
    std::optional<ai::ToolCall> pending;
    if (input.resume) {
        conversation = input.resume->messages;
        pending = input.resume->pending_tool;
    } else {
        // An intent of nothing but white space is replaced by the default instruction; otherwise
        // the original text is sent untrimmed.
        conversation.push_back(user_message(core::trim_unicode(a.intent).empty() ? std::string(default_activity_instruction)
                                                                                   : a.intent));
    }
    // The empty step index marks single mode.
    ActivityCallContext call{env.agent_id, env.run_id, env.workflow_id, a.id, ""};
    return run_activity_agent_loop(std::move(conversation), call, std::move(pending), a, services, system,
                                   activity_tokens);
}

// A stored output is returned before any model is needed; otherwise run_activity is repeated until
// it succeeds, fails with a final kind of error or uses up its attempts. No wait lies between
// attempts.
WorkflowResult<std::string> run_activity_attempts(const Activity& a, const ActivityInput& input,
                                                  const RunEnvironment& env, std::uint32_t& activity_tokens,
                                                  std::uint32_t& attempts_made) {
    attempts_made = 0;
    if (env.resume_outputs) {
        if (auto it = env.resume_outputs->find(a.id); it != env.resume_outputs->end()) {
            engine_log().info("resume: skipping completed activity", {{"activity", a.id}, {"run_id", env.run_id}});
            // The text is moved out first because the erase destroys the entry. With the entry
            // gone, a later call for the same activity really runs it.
            std::string stored = std::move(it->second);
            env.resume_outputs->erase(it);
            return stored;
        }
    }
    // The retry value is the total number of attempts, not the number of extra ones: 0 and 1 both
    // give one attempt, 3 gives three.
    const std::uint32_t attempts = a.on_error.retry == 0 ? 1 : a.on_error.retry;
    for (std::uint32_t k = 1;; ++k) {
        attempts_made = k;
        auto out = run_activity(a, input, env, activity_tokens);
        if (out) return std::move(out->output);
        using K = WorkflowError::Kind;
        auto kind = out.error().kind();
        // An exit, a block, a cancellation or a wait for approval is an outcome that repeating
        // must not override, so these return at once, however many attempts are left.
        if (kind == K::Exited || kind == K::Blocked || kind == K::Cancelled || kind == K::AwaitingApproval || k >= attempts)
            return std::unexpected(std::move(out.error()));
        engine_log().warn("activity failed, retrying",
                          {{"activity", a.id}, {"attempt", k}, {"error", out.error().to_string()}});
    }
}

}  // namespace orvo::workflow
