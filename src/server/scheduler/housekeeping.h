#pragma once
// The upkeep every scheduler tick does before the due tasks: finished agent
// tasks older than a week go, staged writes nobody answered within thirty
// days expire (with their Inbox notifications), and event fingerprints past
// their window are pruned. Each duty logs its own failure and the tick goes
// on.
#include <cstdint>

namespace orvo::db {
class Store;
}

namespace orvo::server {

inline constexpr std::int64_t kFinishedTaskAgeSecs = 604'800;   // 7 days
inline constexpr std::int64_t kPendingWriteAgeSecs = 2'592'000;  // 30 days

// `now` in Unix seconds, from the scheduler's clock.
void run_housekeeping(const db::Store& store, std::int64_t now);

}  // namespace orvo::server
