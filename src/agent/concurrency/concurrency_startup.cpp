#include "agent/concurrency/concurrency_startup.h"

#include "agent/concurrency/concurrency_controller.h"
#include "agent/concurrency/resource_probe.h"

namespace orvo::agent::concurrency {

Concurrency start_concurrency(std::uint64_t max_runs) {
    auto controller = std::make_shared<ConcurrencyController>(max_runs);
    // The first ceiling from available memory, as every probe cycle reads
    // it; a machine that cannot tell keeps the hard cap until the probe
    // has a reading.
    if (auto reading = probe_resources()) {
        controller->adjust_concurrency_ceiling(initial_ceiling(reading->available_mib, controller->max_runs()));
    }
    auto probe = std::make_shared<ResourceProbe>(controller);
    return {std::move(controller), std::move(probe)};
}

}  // namespace orvo::agent::concurrency
