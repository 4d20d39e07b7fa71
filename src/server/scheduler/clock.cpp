#include "server/scheduler/clock.h"

#include <algorithm>

namespace orvo::server {

namespace {

class SystemClock final : public Clock {
public:
    std::int64_t now_unix() const override { return core::now_unix(); }
    std::int64_t now_ms() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    core::TimeZone zone() const override { return core::TimeZone::machine(); }
    std::int64_t steady_ms() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(core::mono_now().time_since_epoch()).count();
    }
    bool sleep_for(std::chrono::milliseconds d, const core::CancellationToken& cancel) override {
        return !cancel.wait_for(d);
    }
};

}  // namespace

std::shared_ptr<Clock> system_clock() {
    static const auto clock = std::make_shared<SystemClock>();
    return clock;
}

void run_ticks(Clock& clock, const core::CancellationToken& stop, std::chrono::milliseconds start_delay,
               std::chrono::milliseconds period, const std::function<void()>& first,
               const std::function<void()>& each) {
    if (!clock.sleep_for(start_delay, stop)) return;
    first();
    const std::int64_t step = std::max<std::int64_t>(period.count(), 1);
    std::int64_t next = clock.steady_ms();
    while (!stop.is_cancelled()) {
        each();
        next += step;
        const std::int64_t wait = next - clock.steady_ms();
        if (wait > 0 && !clock.sleep_for(std::chrono::milliseconds(wait), stop)) return;
    }
}

std::string sql_now(const Clock& clock) {
    // Clocks read inside years 0-9999; anything else is written as the epoch.
    return core::format_utc(clock.now_unix(), "%Y-%m-%d %H:%M:%S").value_or("1970-01-01 00:00:00");
}

}  // namespace orvo::server
