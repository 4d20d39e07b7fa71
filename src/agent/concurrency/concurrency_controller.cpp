/*
 * Hands out counted permits for model calls and tool executions, and changes the model-call limit
 * at run time by taking permits itself. A pool grants its units in arrival order, and a permit
 * returns its unit when released or destroyed. The controller lowers the limit by moving free
 * permits into a held stack and raises it by dropping them again. The held mutex covers the stack
 * together with the effective value and is taken before a pool's own mutex, never after it.
 */
#include "agent/concurrency/concurrency_controller.h"

#include <algorithm>
#include <string>

#include "core/log.h"

namespace orvo::agent::concurrency {
namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_agent::concurrency");
    return logger;
}

}  // namespace

// ---- permits ----

Permit& Permit::operator=(Permit&& o) noexcept {
    // Without this test, a self-move would release the unit that the permit is meant to keep.
    if (this != &o) {
        release();
        pool_ = std::move(o.pool_);
    }
    return *this;
}

void Permit::release() {
    if (!pool_) return;
    // The permit is emptied first, so a second release or the destructor does nothing. The local
    // pointer keeps the pool alive until give_back has finished, even if this was its last owner.
    auto pool = std::move(pool_);
    pool_.reset();
    pool->give_back();
}

namespace detail {

std::optional<Permit> PermitPool::acquire(const core::CancellationToken& cancel) {
    if (cancel.is_cancelled()) return std::nullopt;
    {
        std::lock_guard lk(mu);
        if (queue.empty() && free > 0) {
            --free;
            return Permit(shared_from_this());
        }
    }
    Waiter self;
    // Registered before `mu` is locked, because the callback locks it too. Notifying under the
    // lock keeps a cancellation from slipping in between a waiter's check and its sleep, where the
    // wake-up would be lost.
    auto wake = cancel.on_cancel([pool = shared_from_this()] {
        std::lock_guard lk(pool->mu);
        pool->cv.notify_all();
    });
    std::unique_lock lk(mu);
    // A unit may have come free between the two sections.
    if (queue.empty() && free > 0) {
        --free;
        return Permit(shared_from_this());
    }
    // The queue holds the address of a local variable, so no path may return while it is still
    // queued: give_back takes it out on a grant, the branch below on a cancellation.
    queue.push_back(&self);
    cv.wait(lk, [&] { return self.granted || cancel.is_cancelled(); });
    if (!self.granted) {
        queue.erase(std::find(queue.begin(), queue.end(), &self));
        return std::nullopt;
    }
    if (cancel.is_cancelled()) {
        // Granted and cancelled at once: the unit goes on to the next waiter.
        lk.unlock();
        // give_back locks `mu` itself, and a std::mutex cannot be locked twice by one thread,
        // hence the unlock before it.
        give_back();
        return std::nullopt;
    }
    // `free` is not lowered here, since give_back passed the unit on without ever adding it.
    return Permit(shared_from_this());
}

std::optional<Permit> PermitPool::try_acquire() {
    std::lock_guard lk(mu);
    if (!queue.empty() || free == 0) return std::nullopt;
    --free;
    return Permit(shared_from_this());
}

void PermitPool::give_back() {
    {
        std::lock_guard lk(mu);
        // `free` grows only while nobody waits, so a free unit and a queued waiter never exist
        // together.
        if (queue.empty()) {
            ++free;
            return;
        }
        Waiter* next = queue.front();
        queue.pop_front();
        next->granted = true;
    }
    // All waiters share one condition variable, so waking a single one could reach a waiter that
    // was not granted and leave the right one asleep.
    cv.notify_all();
}

std::uint64_t PermitPool::available() const {
    std::lock_guard lk(mu);
    return free;
}

std::uint64_t PermitPool::waiting() const {
    std::lock_guard lk(mu);
    return queue.size();
}

}  // namespace detail

// ---- the controller ----

std::uint64_t ConcurrencyController::max_runs_for(std::uint64_t max_concurrent_runs) {
    if (max_concurrent_runs == 0) return 100;
    return std::max<std::uint64_t>(max_concurrent_runs, 2);
}

// Tools get a quarter of the runs but at least 8: 100 runs give 25 tool permits, 2 runs give 8.
// This pool keeps its size; the limit changes apply to model calls alone.
ConcurrencyController::ConcurrencyController(std::uint64_t max_concurrent_runs)
    : max_runs_(max_runs_for(max_concurrent_runs)),
      llm_(std::make_shared<detail::PermitPool>(max_runs_)),
      tools_(std::make_shared<detail::PermitPool>(std::max<std::uint64_t>(max_runs_ / 4, 8))),
      effective_(max_runs_),
      ceiling_(max_runs_) {}

std::optional<Permit> ConcurrencyController::acquire_llm_permit(const core::CancellationToken& cancel) {
    return llm_->acquire(cancel);
}

std::optional<Permit> ConcurrencyController::acquire_tool_permit(const core::CancellationToken& cancel) {
    return tools_->acquire(cancel);
}

std::uint64_t ConcurrencyController::held() const {
    std::lock_guard lk(held_mu_);
    return held_.size();
}

// Takes up to `up_to` free permits into the held stack, stopping at the
// first that is not free; the number taken.
std::uint64_t ConcurrencyController::hold_free_locked(std::uint64_t up_to) {
    // Needs held_mu_ locked. The caller must lower effective_ by the number returned, whereas
    // release_locked raises it itself. try_acquire does not wait for a unit and yields none while
    // callers are queued.
    std::uint64_t taken = 0;
    for (; taken < up_to; ++taken) {
        auto p = llm_->try_acquire();
        if (!p) break;
        held_.push_back(std::move(*p));
    }
    return taken;
}

std::uint64_t ConcurrencyController::release_locked(std::uint64_t n) {
    std::uint64_t released = 0;
    while (released < n && !held_.empty()) {
        held_.pop_back();  // the permit's unit returns to the pool
        ++released;
    }
    if (released == 0) return 0;
    // Raised by what was really released, which can be less than `n`, so that effective plus held
    // stays equal to max_runs.
    const std::uint64_t now = effective_.load() + released;
    effective_.store(now);
    log().debug("released held permits",
                {{"released", released}, {"new_effective", now}, {"remaining_held", held_.size()}});
    return released;
}

std::uint64_t ConcurrencyController::reduce_concurrency_on_rate_limit(std::optional<std::uint64_t> retry_after_secs) {
    backpressure_.store(true);
    std::lock_guard lk(held_mu_);
    const std::uint64_t e = effective_.load();
    // The cut rounds down: 100 aims for 50, 5 for 3 and 3 for 2, while 2 stays as it is. Permits
    // in use are not called back, so with 30 free at 100 the result is 70, not 50.
    const std::uint64_t cut = std::max<std::uint64_t>(e / 2, 1);
    const std::uint64_t target = std::max<std::uint64_t>(e > cut ? e - cut : 0, floor);
    const std::uint64_t to_hold = e > target ? e - target : 0;
    if (to_hold == 0) return e;
    log().info("rate limit backpressure: reducing concurrency",
               {{"effective", e},
                {"to_hold", to_hold},
                {"target", target},
                {"retry_after_secs", retry_after_secs ? std::to_string(*retry_after_secs) : std::string("None")}});
    const std::uint64_t taken = hold_free_locked(to_hold);
    effective_.store(e - taken);
    return e - taken;
}

void ConcurrencyController::clear_backpressure_after_success(std::optional<Headroom> info) {
    if (backpressure_.exchange(false)) log().debug("backpressure cleared after successful call");
    std::uint64_t want = 0;
    // No report asks for one permit and more than 5 requests left for two. A report with 5 or
    // fewer, or without a number, asks for none, although the flag has been cleared by then.
    if (!info) {
        want = 1;
    } else if (info->remaining_requests && *info->remaining_requests > 5) {
        want = 2;
    }
    if (want == 0) return;
    std::lock_guard lk(held_mu_);
    const std::uint64_t e = effective_.load();
    const std::uint64_t c = ceiling_.load();
    // With a ceiling of 50 and 49 effective there is room for one, even when two are wanted.
    const std::uint64_t room = c > e ? c - e : 0;
    release_locked(std::min(want, room));
}

std::uint64_t ConcurrencyController::release_held_permits(std::uint64_t n) {
    std::lock_guard lk(held_mu_);
    return release_locked(n);
}

void ConcurrencyController::adjust_concurrency_ceiling(std::uint64_t new_ceiling) {
    const std::uint64_t target = std::max(new_ceiling, floor);
    const std::uint64_t old = ceiling_.exchange(target);
    if (old == target) return;
    {
        std::lock_guard lk(held_mu_);
        const std::uint64_t e = effective_.load();
        // A ceiling above max_runs does no harm, as release_locked stops when the held stack is
        // empty. When lowering, busy permits cannot be taken, so the effective value may stay
        // above the new ceiling.
        if (e < target) {
            release_locked(target - e);
        } else if (e > target) {
            const std::uint64_t taken = hold_free_locked(e - target);
            effective_.store(e - taken);
        }
    }
    log().debug("ceiling adjusted", {{"old_ceiling", old}, {"new_ceiling", target}, {"effective", effective_.load()}});
}

}  // namespace orvo::agent::concurrency
