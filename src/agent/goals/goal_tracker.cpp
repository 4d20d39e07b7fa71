/*
 * Holds each session's last real prompt and the number of continuations taken since, all behind
 * one mutex. A real prompt resets the count and take_continuation raises it up to the maximum,
 * which bounds how long a session can carry on without its user.
 */
#include "agent/goals/goal_tracker.h"

#include "agent/text_util.h"
#include "core/text.h"

namespace orvo::agent::goals {

bool is_continuation_prompt(std::string_view prompt) {
    const std::string_view trimmed = core::trim_unicode(prompt);
    // Trailing white space never matters: the prefix ends with a colon.
    return trimmed.starts_with(continuation_prefix);
}

void GoalTracker::record_user_message(const std::string& session_key, std::string_view prompt) {
    // Without this return a continuation's own prompt would reset the count, and the limit would
    // never be reached.
    if (is_continuation_prompt(prompt)) return;
    // Cut before locking, so the copy is not made under the mutex.
    std::string cut = cut_bytes(prompt, max_recorded_prompt);
    std::lock_guard lk(mu_);
    GoalState& s = states_.touch(session_key);
    s.last_user_message = std::move(cut);
    s.continuations = 0;
}

bool GoalTracker::continuation_allowed(const std::string& session_key) const {
    std::lock_guard lk(mu_);
    const GoalState* s = states_.find(session_key);
    // Only a look: another thread may take the last continuation before the caller does. An
    // unknown session is allowed.
    return s == nullptr || s->continuations < max_auto_continuations;
}

std::optional<std::string> GoalTracker::last_user_message(const std::string& session_key) const {
    std::lock_guard lk(mu_);
    const GoalState* s = states_.find(session_key);
    if (s == nullptr) return std::nullopt;
    return s->last_user_message;
}

bool GoalTracker::take_continuation(const std::string& session_key) {
    std::lock_guard lk(mu_);
    GoalState& s = states_.touch(session_key);
    // Test and increment share one lock, so two callers cannot both take the last one. A count of
    // 4 becomes 5 and returns true; the next call returns false.
    if (s.continuations >= max_auto_continuations) return false;
    ++s.continuations;
    return true;
}

}  // namespace orvo::agent::goals
