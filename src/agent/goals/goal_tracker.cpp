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
    if (is_continuation_prompt(prompt)) return;
    std::string cut = cut_bytes(prompt, max_recorded_prompt);
    std::lock_guard lk(mu_);
    GoalState& s = states_[session_key];
    s.last_user_message = std::move(cut);
    s.continuations = 0;
}

bool GoalTracker::continuation_allowed(const std::string& session_key) const {
    std::lock_guard lk(mu_);
    auto it = states_.find(session_key);
    return it == states_.end() || it->second.continuations < max_auto_continuations;
}

std::optional<std::string> GoalTracker::last_user_message(const std::string& session_key) const {
    std::lock_guard lk(mu_);
    auto it = states_.find(session_key);
    if (it == states_.end()) return std::nullopt;
    return it->second.last_user_message;
}

bool GoalTracker::take_continuation(const std::string& session_key) {
    std::lock_guard lk(mu_);
    GoalState& s = states_[session_key];
    if (s.continuations >= max_auto_continuations) return false;
    ++s.continuations;
    return true;
}

}  // namespace orvo::agent::goals
