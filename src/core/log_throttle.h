#pragma once
// At most one log line per interval for an event that can come in floods
// (a refused connection): the first one is written, the ones within the
// interval after it are only counted, and the next line written says how
// many were left out.
//
//   static core::LogThrottle throttle(std::chrono::seconds(10));
//   if (auto left_out = throttle.admit()) log.warn("refused", {{"suppressed", *left_out}});
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace orvo::core {

class LogThrottle {
public:
    using Clock = std::chrono::steady_clock;
    explicit LogThrottle(Clock::duration interval) : interval_(interval) {}

    // For one event at `now`: nothing when its line is left out; otherwise
    // the number of events left out since the previous line written. Safe
    // to call from any thread.
    std::optional<std::uint64_t> admit(Clock::time_point now = Clock::now());

private:
    std::mutex mu_;
    Clock::duration interval_;
    std::optional<Clock::time_point> last_;
    std::uint64_t left_out_ = 0;
};

}  // namespace orvo::core
