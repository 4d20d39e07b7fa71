#pragma once
// A one-permit wake-up: notify_one() either wakes one waiter or, when nobody
// waits, leaves a permit that the next wait consumes at once.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "core/cancellation.h"
#include "core/waitable.h"

namespace orvo::core {

class Notify final : public Waitable {
public:
    Notify() = default;
    Notify(const Notify&) = delete;
    Notify& operator=(const Notify&) = delete;

    void notify_one();
    // Wakes every task waiting now; stores no permit.
    void notify_waiters();

    void wait();
    // False when the time-out passed first.
    bool wait_for(std::chrono::milliseconds timeout);
    // False when the token was cancelled or the time-out passed first.
    bool wait_until(const CancellationToken& token, std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    // Tasks blocked in a wait right now.
    std::size_t waiting() const;

    bool ready() const override;
    WaitRegistration subscribe(std::function<void()> wake) const override;

private:
    bool wait_impl(const CancellationToken* token, std::optional<std::chrono::milliseconds> timeout);
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool permit_ = false;
    std::size_t waiters_ = 0;
    std::size_t pending_wakes_ = 0;
    std::uint64_t generation_ = 0;
    std::shared_ptr<detail::WakeList> wakers_ = std::make_shared<detail::WakeList>();
};

}  // namespace orvo::core
