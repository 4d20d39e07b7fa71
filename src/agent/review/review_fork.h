#pragma once
// The self-improvement review: after every tenth qualifying run of a
// session, for agents whose learning mode is "auto" or "staged", the
// conversation is copied into a fork session and the turn loop runs once
// more over it with the review prompt, allowed only the skill tool, with
// memory writes off, its own cancellation token and its own event channel.
// Learned-skill writes are staged for the owner unless the mode is "auto".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/review/review_counters.h"
#include "agent/turn_loop.h"

namespace orvo::agent {

extern const std::string_view review_prompt;

inline constexpr std::uint64_t review_max_iterations = 12;

// True on the 10th, 20th, ... call for a session since its last reset.
bool count_review_run(const std::string& session_id);
// A skill created or updated: the session counts from 0 again.
void reset_skill_review_counter(const std::string& session_id);
// At most one review per session at a time.
bool begin_review(const std::string& session_id);
void end_review(const std::string& session_id);

// "staged" gives true, "auto" false (ASCII case ignored); any other text,
// or none, starts no review.
std::optional<bool> review_staged_for(const std::optional<std::string>& learning_mode);

// The gate after an ordinary run's loop: starts the review detached when
// the run succeeded, was not cancelled, has an agent whose learning mode
// asks for reviews, and is the session's tenth qualifying run. Gives
// whether a review was started.
bool maybe_start_review(const RunInput& parent, bool loop_succeeded);

// The review itself (the body of the detached task).
void run_self_improvement_review(RunInput parent, bool staged);

}  // namespace orvo::agent
