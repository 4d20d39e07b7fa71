#include "server/concurrency/concurrency_startup.h"

#include <memory>

#include "agent/concurrency/concurrency_controller.h"
#include "agent/concurrency/resource_probe.h"
#include "core/log.h"

namespace orvo::server {

types::Result<void> concurrency_limits_step(StartupContext& ctx) {
    namespace cc = agent::concurrency;
    auto controller = std::make_shared<cc::ConcurrencyController>(ctx.config.Runtime.MaxConcurrentRuns);
    // The first ceiling from available memory, as every probe cycle reads
    // it; a machine that cannot tell keeps the hard cap until the probe
    // has a reading.
    if (auto reading = cc::probe_resources()) {
        controller->adjust_concurrency_ceiling(cc::initial_ceiling(reading->available_mib, controller->max_runs()));
    }
    ctx.state.concurrency = controller;
    ctx.state.resource_probe = std::make_shared<cc::ResourceProbe>(controller);
    return {};
}

}  // namespace orvo::server
