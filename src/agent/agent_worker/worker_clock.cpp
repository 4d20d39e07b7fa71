#include "agent/agent_worker/worker_clock.h"

#include <ctime>

namespace orvo::agent::worker {

namespace {

class SystemWorkerClock final : public WorkerClock {
public:
    std::int64_t now_unix() const override {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    std::int64_t local_secs_of_day() const override {
        const std::time_t t = std::time(nullptr);
        std::tm local{};
        localtime_r(&t, &local);
        return std::int64_t{local.tm_hour} * 3600 + local.tm_min * 60 + local.tm_sec;
    }
    bool sleep_for(std::chrono::milliseconds d, const core::CancellationToken& cancel) override {
        return !cancel.wait_for(d);
    }
};

}  // namespace

std::shared_ptr<WorkerClock> system_worker_clock() {
    static const auto clock = std::make_shared<SystemWorkerClock>();
    return clock;
}

}  // namespace orvo::agent::worker
