// Plan mode: the first answer with tool calls becomes a plan that the user
// approves before any of its calls runs.
#include <nlohmann/json.hpp>

#include "agent/approvals/plan_approval.h"
#include "agent/sessions/session_manager.h"
#include "agent/stages/tool_pass.h"
#include "core/log_result.h"
#include "core/uuid.h"

namespace orvo::agent::stages {

// Holds the run's tool calls until the user answers. approve_plan puts the sending end of a
// one-shot channel into the shared table under a new id, forwards the plan with that id and blocks
// on the receiving end. Approval lets the iteration continue to its calls, cancellation stops the
// run, and any other result ends it with this text.
constexpr std::string_view plan_rejected_text = "Plan was rejected. Let me know how you'd like to proceed.";

Outcome approve_plan(RunCore& st, Iteration& it, const RunInput& in) {
    const auto& table = in.services.plan_approvals;
    // Only iteration 1 is ever held; tool calls of later iterations pass straight through.
    if (!in.request.plan_mode || st.iteration != 1 || it.tool_calls.empty() || !table) return Outcome::Continue;

    auto names = nlohmann::json::array();
    std::string joined;
    for (const auto& c : it.tool_calls) {
        names.push_back(c.name);
        if (!joined.empty()) joined += ", ";
        joined += c.name;
    }
    std::string plan = it.response_text;
    if (plan.empty()) plan = "I'd like to execute " + std::to_string(it.tool_calls.size()) + " tool calls: " + joined;

    const std::string request_id = core::new_uuid_v4();
    auto [tx, rx] = core::oneshot<std::string>();
    {
        // Registered before the plan is forwarded, so even an immediate answer finds its sender;
        // the lock is released before the wait.
        std::lock_guard lk(table->mu);
        table->waiting.emplace(request_id, std::move(tx));
    }
    forward(in, PlanApproval{request_id, plan, std::make_shared<const nlohmann::json>(std::move(names))});
    log().info("plan mode: waiting for user approval", {{"session_id", in.session_id}, {"request_id", request_id}});

    auto answer = rx.recv_until(in.request.cancel_token);
    // Other receive errors fall through to the rejection below, so a lost sender never counts as
    // approval.
    if (!answer && answer.error() == core::RecvError::Cancelled) {
        log().info("plan approval cancelled", {{"session_id", in.session_id}});
        std::lock_guard lk(table->mu);
        // No answer will be taken for this id any more, so its entry must not stay behind.
        table->waiting.erase(request_id);
        return Outcome::Cancelled;
    }
    if (answer && plan_answer_approves(*answer)) {
        log().info("plan approved, proceeding with tool execution", {{"session_id", in.session_id}});
        return Outcome::Continue;
    }
    log().info("plan rejected by user", {{"session_id", in.session_id}});
    forward(in, text_event("\n\n" + std::string(plan_rejected_text)));
    // A failed store is only logged; the run ends either way.
    core::warn_if_failed(
        log(), "failed to store the message",
        in.services.sessions->append_message(in.session_id, "assistant", std::string(plan_rejected_text), std::nullopt,
                                             std::nullopt, std::nullopt));
    return Outcome::RunEnd;
}

}  // namespace orvo::agent::stages
