#pragma once
// The process-wide bound on model calls and tool executions.
//
// One controller is built at start-up and shared by every run, sub-agent and
// background model caller. A model call holds one model-call permit while it
// runs, a tool execution one tool permit. The model-call bound adapts: a
// rate-limit answer takes free permits out of circulation (back-pressure),
// later good calls give them back, and the resource ceiling (see
// resource_probe.h) moves the bound with memory and load. Permits taken out
// of circulation sit in a held stack; `effective` + held = max_runs always.
//
// Waits are served in arrival order and can be abandoned by cancelling the
// caller's token: an abandoned wait takes no unit, and a unit granted to a
// waiter that was cancelled at the same moment goes on to the next waiter.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/cancellation.h"

namespace orvo::agent::concurrency {

namespace detail {
struct PermitPool;
}

// One owned unit of a pool. Movable into another thread; the unit goes back
// to its pool (to the longest waiter first) when the permit is dropped.
class Permit {
public:
    Permit() = default;
    Permit(Permit&& o) noexcept : pool_(std::move(o.pool_)) {}
    Permit& operator=(Permit&& o) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }
    explicit operator bool() const { return pool_ != nullptr; }
    void release();

private:
    friend struct detail::PermitPool;
    explicit Permit(std::shared_ptr<detail::PermitPool> pool) : pool_(std::move(pool)) {}
    std::shared_ptr<detail::PermitPool> pool_;
};

namespace detail {

// A fair counting semaphore: units go to waiters in the order they began to
// wait; a newcomer never overtakes a queued waiter.
struct PermitPool : std::enable_shared_from_this<PermitPool> {
    explicit PermitPool(std::uint64_t units) : free(units), capacity(units) {}

    // Nothing when `cancel` is cancelled before a unit is granted.
    std::optional<Permit> acquire(const core::CancellationToken& cancel);
    std::optional<Permit> try_acquire();
    void give_back();
    std::uint64_t available() const;
    std::uint64_t waiting() const;

    struct Waiter {
        bool granted = false;
    };
    mutable std::mutex mu;
    std::condition_variable cv;
    std::uint64_t free;
    const std::uint64_t capacity;
    std::deque<Waiter*> queue;
};

}  // namespace detail

// What a provider reported about its request window.
struct Headroom {
    std::optional<std::uint64_t> remaining_requests;
};

class ConcurrencyController {
public:
    // The hard cap of model calls for a configured MaxConcurrentRuns:
    // 0 (automatic) gives 100, 1 and 2 give 2, larger values stay.
    static std::uint64_t max_runs_for(std::uint64_t max_concurrent_runs);

    static constexpr std::uint64_t floor = 2;

    explicit ConcurrencyController(std::uint64_t max_concurrent_runs = 0);

    // Waits for a model-call (tool) permit; nothing when `cancel` fires first.
    std::optional<Permit> acquire_llm_permit(const core::CancellationToken& cancel);
    std::optional<Permit> acquire_tool_permit(const core::CancellationToken& cancel);

    // Halves the effective model-call concurrency (never below the floor),
    // taking only permits that are free now. Returns the new effective value.
    std::uint64_t reduce_concurrency_on_rate_limit(std::optional<std::uint64_t> retry_after_secs);

    // A good sign from a provider: ends back-pressure. A report of more than
    // 5 requests left brings two held permits back; a call that ended well
    // without any report (`info` absent) brings one back, so providers that
    // never report headroom recover too. Never above the current ceiling:
    // permits held for a lowered ceiling stay held.
    void clear_backpressure_after_success(std::optional<Headroom> info);

    // Returns up to `n` held permits, newest first; the number returned.
    std::uint64_t release_held_permits(std::uint64_t n);

    // Applies a resource ceiling (at least the floor): a raised one returns
    // held permits, a lowered one takes free ones; nothing when unchanged.
    void adjust_concurrency_ceiling(std::uint64_t new_ceiling);

    std::uint64_t max_runs() const { return max_runs_; }
    std::uint64_t tool_permits() const { return tools_->capacity; }
    std::uint64_t effective() const { return effective_.load(); }
    std::uint64_t ceiling() const { return ceiling_.load(); }
    bool backpressure_active() const { return backpressure_.load(); }
    std::uint64_t held() const;
    // Model-call permits free to take now, and callers waiting for one.
    std::uint64_t llm_available() const { return llm_->available(); }
    std::uint64_t llm_waiting() const { return llm_->waiting(); }

private:
    std::uint64_t hold_free_locked(std::uint64_t up_to);
    std::uint64_t release_locked(std::uint64_t n);

    const std::uint64_t max_runs_;
    std::shared_ptr<detail::PermitPool> llm_;
    std::shared_ptr<detail::PermitPool> tools_;
    std::atomic<std::uint64_t> effective_;
    std::atomic<std::uint64_t> ceiling_;
    std::atomic<bool> backpressure_{false};
    mutable std::mutex held_mu_;
    std::vector<Permit> held_;
};

}  // namespace orvo::agent::concurrency
