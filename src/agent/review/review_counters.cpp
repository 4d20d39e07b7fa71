/*
 * Keeps a run count per session in one table behind a mutex, so that runs on different threads can
 * count and reset safely.
 */
#include "agent/review/review_counters.h"

namespace orvo::agent {

bool ReviewCounters::count_run(const std::string& session_id) {
    std::lock_guard lk(mu_);
    if (!table_) table_.emplace();
    // A new session starts at 0: runs one to nine return false, the tenth returns true and clears
    // the count.
    auto& n = (*table_)[session_id];
    n += 1;
    if (n < review_every_runs) return false;
    n = 0;
    return true;
}

void ReviewCounters::reset(const std::string& session_id) {
    std::lock_guard lk(mu_);
    if (table_) (*table_)[session_id] = 0;
}

std::optional<std::uint32_t> ReviewCounters::count(const std::string& session_id) const {
    std::lock_guard lk(mu_);
    if (!table_) return std::nullopt;
    auto it = table_->find(session_id);
    if (it == table_->end()) return std::nullopt;
    return it->second;
}

ReviewCounters& review_counters() {
    static auto* counters = new ReviewCounters;  // used by tasks still running at exit
    return *counters;
}

}  // namespace orvo::agent
