#pragma once
// The sessions' last real user prompts and the continuations sent since,
// which decide whether a finished run may be continued on its own. One
// tracker lives for the process, in memory only; entries are made on
// demand, and past `max_tracked_sessions` the session recorded longest ago
// is forgotten (it then reads as a session with no prompt recorded).
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/bounded_map.h"

namespace orvo::agent::goals {

inline constexpr std::uint32_t max_auto_continuations = 5;
inline constexpr std::string_view continuation_prefix =
    "Continue \xE2\x80\x94 your previous response committed to more work that isn't done yet:";
inline constexpr std::size_t max_recorded_prompt = 4000;
inline constexpr std::size_t max_tracked_sessions = 1024;

struct GoalState {
    std::string last_user_message;
    std::uint32_t continuations = 0;
};

class GoalTracker {
public:
    // The prompt (cut to 4000 bytes at a character boundary) becomes the
    // session's, and its count goes back to 0; a continuation prompt (the
    // prefix after leading white space) changes nothing.
    void record_user_message(const std::string& session_key, std::string_view prompt);
    bool continuation_allowed(const std::string& session_key) const;
    std::optional<std::string> last_user_message(const std::string& session_key) const;
    // Counts one continuation while fewer than five were sent; false after.
    bool take_continuation(const std::string& session_key);

private:
    mutable std::mutex mu_;
    core::BoundedMap<std::string, GoalState> states_{max_tracked_sessions};
};

// True when the prompt, after leading white space, opens with the prefix.
bool is_continuation_prompt(std::string_view prompt);

}  // namespace orvo::agent::goals
