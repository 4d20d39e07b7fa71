/*
 * Decides after a run whether the agent should review its own work, and carries that review out in
 * a copy of the session. maybe_start_review checks the conditions, counts the run, claims the
 * session and spawns a task. The task copies the parent's messages into a new session, runs the
 * agent loop there with restricted rights, logs the outcome and releases the claim. The claim
 * lives in a process-wide set, so begin_review and end_review must be paired.
 */
#include "agent/review/review_fork.h"

#include <map>
#include <mutex>
#include <set>

#include "agent/memory/memory_tasks.h"
#include "agent/sessions/session_manager.h"
#include "core/log.h"
#include "core/log_result.h"
#include "core/runtime.h"
#include "core/text.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "db/entity_config_queries.h"

namespace orvo::agent {
namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_agent::runner");
    return logger;
}

// Holds the sessions with a review under way; in_flight may be touched only under flight_mu.
struct ReviewBook {
    std::mutex flight_mu;
    std::set<std::string> in_flight;
};

ReviewBook& book() {
    static ReviewBook b;
    return b;
}

}  // namespace

// The runs are counted in the process's one review-counter table.
bool count_review_run(const std::string& session_id) { return review_counters().count_run(session_id); }

void reset_skill_review_counter(const std::string& session_id) { reset_review_counter(session_id); }

bool begin_review(const std::string& session_id) {
    auto& b = book();
    std::lock_guard lk(b.flight_mu);
    // insert reports false for a session already in the set, so test and claim are one step under
    // the lock.
    return b.in_flight.insert(session_id).second;
}

void end_review(const std::string& session_id) {
    auto& b = book();
    std::lock_guard lk(b.flight_mu);
    b.in_flight.erase(session_id);
}

// Has three outcomes: true for "staged", false for "auto", and nothing for no review. Callers must
// test for absence first, as a present false still means that a review is wanted.
std::optional<bool> review_staged_for(const std::optional<std::string>& learning_mode) {
    if (!learning_mode) return std::nullopt;
    std::string mode = *learning_mode;
    for (char& c : mode) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (mode == "staged") return true;
    if (mode == "auto") return false;
    return std::nullopt;
}

bool maybe_start_review(const RunInput& parent, bool loop_succeeded) {
    const RunRequest& req = parent.request;
    if (req.memory_writes_disabled || !loop_succeeded || req.cancel_token.is_cancelled() || req.agent_id.empty()) {
        return false;
    }
    if (!parent.services.store) return false;
    // A failed query and a missing row both mean no review.
    auto row = db::get_entity_config(*parent.services.store, "agent", req.agent_id);
    if (!row || !*row) return false;
    const auto staged = review_staged_for((*row)->learning_mode);
    if (!staged) return false;
    // Counting comes after the checks above, so runs that do not qualify leave the count alone. It
    // has to precede the claim, or a run that is not yet due would claim the session with no task
    // to release it.
    if (!count_review_run(parent.session_id)) return false;
    if (!begin_review(parent.session_id)) return false;
    // Tracked with the run's other background work, so that the shutdown
    // waits a bounded time for it.
    memory::track_in_flight_task(core::spawn(
        [input = parent, staged = *staged]() mutable { run_self_improvement_review(std::move(input), staged); },
        "self-improvement review"));
    return true;
}

void run_self_improvement_review(RunInput parent, bool staged) {
    // Copied because parent is moved from further down, while the logs and end_review still need
    // the ids.
    const std::string parent_id = parent.session_id;
    const std::string agent_id = parent.request.agent_id;
    log().info("self-improvement review fork starting", {{"session_id", parent_id}, {"agent_id", agent_id}});
    auto& sessions = *parent.services.sessions;
    // The fresh UUID gives each review a session of its own, even for the same parent.
    const std::string key = "fork:" + parent_id + ":review-" + core::new_uuid_v4();
    auto fork = sessions.get_or_create(key, parent.request.user_id);
    if (!fork) {
        log().warn("review fork: failed to create session", {{"error", fork.error().to_string()}});
        end_review(parent_id);
        return;
    }
    if (auto rows = get_session_messages(sessions, parent_id)) {
        for (const auto& m : *rows) {
            core::warn_if_failed(
                log(), "failed to store the message",
                sessions.append_message(fork->id, m.role, m.content, m.tool_calls, m.tool_results, m.metadata));
        }
    }
    // Stored after the copied history, so that the review prompt is the fork's latest message.
    core::warn_if_failed(log(), "failed to store the message",
                         sessions.append_message(fork->id, "user", std::string(review_prompt), std::nullopt,
                                                 std::nullopt, std::nullopt));

    RunInput review = std::move(parent);
    auto [tx, rx] = run_event_channel(fork_event_capacity);
    review.events = std::move(tx);
    review.session_id = fork->id;
    review.review_allowed_tools = std::set<std::string>{"skill"};
    review.review_staged = staged;
    review.iteration_hard_cap = review_max_iterations;
    RunRequest& r = review.request;
    // A new token, so that cancelling the parent's run does not stop the review.
    r.cancel_token = core::CancellationToken();
    r.prompt = std::string(review_prompt);
    r.force_skill.clear();
    r.requested_tools.clear();
    r.max_iterations = review_max_iterations;
    r.min_iterations = 0;
    // This also makes maybe_start_review refuse the fork's own run, so a review cannot lead to
    // another.
    r.memory_writes_disabled = true;
    r.full_access = false;
    r.can_ask_owner = false;
    r.plan_mode = false;
    r.origin = tools::Origin::System;
    r.tool_context_flag = false;
    // Taken over from the parent's input; left set, they would tie the review to the parent's run.
    r.presence.reset();
    r.steering.reset();
    r.progress.reset();
    r.extra_reminder.reset();
    review.services.pending_approvals.reset();
    review.services.plan_approvals.reset();
    review.services.start_chat_title = nullptr;
    // Nobody reads the review's events: its batches need no summaries.
    review.services.tool_batch_summaries = false;

    // The loop runs on a task of its own while its events are read here,
    // so it never waits on a full channel.
    auto handle = core::spawn(
        [review = std::move(review)]() mutable {
            auto result = run_agentic_loop(review);
            // Gives up the sender, so that recv below can report the end and the reader gets on to
            // join.
            review.events.reset();
            return result;
        },
        "review run");
    std::string collected;
    while (auto e = rx.recv()) {
        // Other kinds of event are read and dropped, which still keeps the channel from filling
        // up.
        if (const auto* text = std::get_if<TextDelta>(&*e)) collected += text->text;
    }
    std::expected<void, std::string> result;
    try {
        // An exception from the task becomes an ordinary error here, so end_review below is still
        // reached.
        result = handle.join();
    } catch (const std::exception& ex) {
        result = std::unexpected(std::string(ex.what()));
    }
    if (result) {
        const std::string summary(core::truncate_utf8_chars(core::trim_unicode(collected), 300));
        log().info("self-improvement review finished",
                   {{"session_id", parent_id}, {"agent_id", agent_id}, {"summary", summary}});
    } else {
        log().warn("self-improvement review failed", {{"session_id", parent_id}, {"error", result.error()}});
    }
    end_review(parent_id);
}

}  // namespace orvo::agent
