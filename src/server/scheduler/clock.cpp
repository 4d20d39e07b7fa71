#include "server/scheduler/clock.h"

namespace orvo::server {

namespace {

class SystemClock final : public Clock {
public:
    std::int64_t now_unix() const override { return core::now_unix(); }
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

std::string sql_now(const Clock& clock) {
    // Clocks read inside years 0-9999; anything else is written as the epoch.
    return core::format_utc(clock.now_unix(), "%Y-%m-%d %H:%M:%S").value_or("1970-01-01 00:00:00");
}

}  // namespace orvo::server
