#pragma once
// The concurrency limits as the server starts them: the controller sized
// from MaxConcurrentRuns, its first ceiling from available memory, and the
// resource probe that keeps the ceiling current.
#include <cstdint>
#include <memory>

namespace orvo::agent::concurrency {

class ConcurrencyController;
class ResourceProbe;

struct Concurrency {
    std::shared_ptr<ConcurrencyController> controller;
    std::shared_ptr<ResourceProbe> probe;  // stops when the last handle goes
};

// `max_runs` as configured (0: the automatic size).
Concurrency start_concurrency(std::uint64_t max_runs);

}  // namespace orvo::agent::concurrency
