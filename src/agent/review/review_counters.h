#pragma once
// Per-session counts of runs towards the next self-improvement review: a
// learning agent's run adds one, and every tenth counted run of a session
// is due for a review. A turn that created or changed a skill starts the
// count afresh.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace orvo::agent {

inline constexpr std::uint32_t review_every_runs = 10;

class ReviewCounters {
public:
    // Adds one run; true when that makes ten (the count is then back at 0).
    // The first count makes the table.
    bool count_run(const std::string& session_id);
    // Back to 0 (the session is added when missing); nothing before any run
    // has counted.
    void reset(const std::string& session_id);
    // The session's count; nothing when it has none.
    std::optional<std::uint32_t> count(const std::string& session_id) const;

private:
    mutable std::mutex mu_;
    std::optional<std::map<std::string, std::uint32_t>> table_;
};

// The process's counters.
ReviewCounters& review_counters();
inline void reset_review_counter(const std::string& session_id) { review_counters().reset(session_id); }

}  // namespace orvo::agent
