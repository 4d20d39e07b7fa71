/*
 * Hands freed heap pages back to the system, at a limited rate shared by the callers of one
 * object.
 */
#include "server/chat/run_memory_trim.h"

#include <malloc.h>

namespace orvo::server {

bool RunMemoryTrim::after_run(Clock::time_point now) {
    {
        std::lock_guard lk(mu_);
        if (last_ && now - *last_ < min_gap_) return false;
        // Recorded before trimming, so a second thread arriving meanwhile is turned away; the slow
        // trim itself runs outside the lock.
        last_ = now;
    }
    ::malloc_trim(0);
    return true;
}

RunMemoryTrim& RunMemoryTrim::process() {
    static RunMemoryTrim trim;
    return trim;
}

}  // namespace orvo::server
