/*
 * Blocks a thread on several sources through one shared counter. Each source's callback raises the
 * counter and signals; the waiting loop notes the counter, checks the sources, then sleeps until
 * the counter has moved.
 */
#include "core/waitable.h"

#include <condition_variable>
#include <vector>

namespace orvo::core {

std::optional<std::size_t> wait_any(std::initializer_list<const Waitable*> sources,
                                    std::optional<std::chrono::milliseconds> timeout) {
    struct Latch {
        std::mutex mu;
        std::condition_variable cv;
        std::uint64_t wakes = 0;
    };
    // Shared with the callbacks, since a `wake_all` that has already copied its list may still
    // call one after its registration is gone.
    auto latch = std::make_shared<Latch>();
    std::vector<WaitRegistration> regs;
    regs.reserve(sources.size());
    for (const auto* s : sources) {
        regs.push_back(s->subscribe([latch] {
            {
                std::lock_guard lk(latch->mu);
                ++latch->wakes;
            }
            latch->cv.notify_all();
        }));
    }
    auto first_ready = [&]() -> std::optional<std::size_t> {
        std::size_t i = 0;
        for (const auto* s : sources) {
            if (s->ready()) return i;
            ++i;
        }
        return std::nullopt;
    };
    auto deadline = timeout ? std::optional(std::chrono::steady_clock::now() + *timeout) : std::nullopt;
    for (;;) {
        std::uint64_t seen;
        {
            std::lock_guard lk(latch->mu);
            // Read before the check: a wake that lands between check and wait makes the counter
            // differ, so it is not lost.
            seen = latch->wakes;
        }
        if (auto r = first_ready()) return r;
        std::unique_lock lk(latch->mu);
        auto pred = [&] { return latch->wakes != seen; };
        if (deadline) {
            if (!latch->cv.wait_until(lk, *deadline, pred)) {
                lk.unlock();
                return first_ready();
            }
        } else {
            latch->cv.wait(lk, pred);
        }
    }
}

}  // namespace orvo::core
