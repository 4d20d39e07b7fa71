#pragma once
// The time the agent worker's trigger tasks go by: the wall clock, the
// seconds since local midnight (for heartbeat windows) and waiting that a
// cancellation ends early. Tests drive a fake one.
#include <chrono>
#include <cstdint>
#include <memory>

#include "core/cancellation.h"

namespace orvo::agent::worker {

class WorkerClock {
public:
    virtual ~WorkerClock() = default;
    virtual std::int64_t now_unix() const = 0;
    // Seconds after local midnight, 0..86399.
    virtual std::int64_t local_secs_of_day() const = 0;
    // Waits `d`; false when `cancel` fired first.
    virtual bool sleep_for(std::chrono::milliseconds d, const core::CancellationToken& cancel) = 0;
};

// The machine's clocks and zone.
std::shared_ptr<WorkerClock> system_worker_clock();

}  // namespace orvo::agent::worker
