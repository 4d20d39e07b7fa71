#pragma once
// The one source of time of the scheduler and the scheduled tasks: the wall
// clock (for due times and the stamps written to the database), the zone
// schedules are read in, a monotonic clock, and waiting. Tests drive a fake
// that moves only when told.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/cancellation.h"
#include "core/time.h"

namespace orvo::server {

class Clock {
public:
    virtual ~Clock() = default;
    // Unix seconds.
    virtual std::int64_t now_unix() const = 0;
    // Unix milliseconds, for waking at a given second of the wall clock.
    virtual std::int64_t now_ms() const { return now_unix() * 1000; }
    // The zone schedules are evaluated in (the machine's).
    virtual core::TimeZone zone() const = 0;
    // Monotonic milliseconds, for intervals.
    virtual std::int64_t steady_ms() const = 0;
    // Waits until steady_ms() has moved `d` on; false when `cancel` fired
    // first.
    virtual bool sleep_for(std::chrono::milliseconds d, const core::CancellationToken& cancel) = 0;
};

// The system's clocks.
std::shared_ptr<Clock> system_clock();

// A periodic task on the clock: waits `start_delay`, runs `first`, then
// `each` at once and every `period` after, until `stop` fires. Ticks that
// fall due while `each` still works come back to back afterwards.
void run_ticks(Clock& clock, const core::CancellationToken& stop, std::chrono::milliseconds start_delay,
               std::chrono::milliseconds period, const std::function<void()>& first,
               const std::function<void()>& each);

// The "YYYY-MM-DD HH:MM:SS" UTC text of the clock's now, the form the
// scheduler's tables store.
std::string sql_now(const Clock& clock);

}  // namespace orvo::server
