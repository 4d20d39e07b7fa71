#pragma once
// After a chat run ends, the allocator's free memory goes back to the system:
// a run's requests, answers and tool output are freed when it ends, but the
// allocator keeps the pages they used (spread over its per-thread arenas),
// so without a trim a busy program's resident size only climbs. A trim walks
// every arena, so at most one is made per `min_gap`, on the thread whose run
// ended.
#include <chrono>
#include <mutex>
#include <optional>

namespace orvo::server {

class RunMemoryTrim {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kMinGap{2000};

    explicit RunMemoryTrim(std::chrono::milliseconds min_gap = kMinGap) : min_gap_(min_gap) {}

    // Trims (malloc_trim) unless one was made less than `min_gap` before
    // `now`; true when it did.
    bool after_run(Clock::time_point now = Clock::now());

    // The one of the process, which every chat run's end goes through.
    static RunMemoryTrim& process();

private:
    std::chrono::milliseconds min_gap_;
    std::mutex mu_;
    std::optional<Clock::time_point> last_;
};

}  // namespace orvo::server
