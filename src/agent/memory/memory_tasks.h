#pragma once
// Background memory work that may outlive its run (the debounced fact
// extraction; the run loop's background compaction, transcript indexing and
// personality synthesis) is tracked in one process-wide list, so that the
// shutdown can wait a bounded time for it instead of cutting it off.
#include <chrono>
#include <cstddef>

#include "core/runtime.h"

namespace orvo::agent::memory {

inline constexpr std::chrono::milliseconds k_in_flight_drain_limit{10'000};

// Drops the handles of finished tasks, then appends this one.
void track_in_flight_task(core::JoinHandle<void> handle);

// Takes every tracked task and waits for the unfinished ones, oldest first,
// at most `limit` in all; tasks still running then are left to run on.
// Logs only when something was waited for. Tasks tracked after it took the
// list are not waited for.
void drain_in_flight_tasks(std::chrono::milliseconds limit = k_in_flight_drain_limit);

// Tracked handles, finished ones included until the next change.
std::size_t in_flight_task_count();

}  // namespace orvo::agent::memory
