#include "core/log_throttle.h"

namespace orvo::core {

std::optional<std::uint64_t> LogThrottle::admit(Clock::time_point now) {
    std::lock_guard lk(mu_);
    if (last_ && now - *last_ < interval_) {
        ++left_out_;
        return std::nullopt;
    }
    last_ = now;
    auto n = left_out_;
    left_out_ = 0;
    return n;
}

}  // namespace orvo::core
