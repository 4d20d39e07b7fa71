#include "core/notify.h"

namespace orvo::core {

void Notify::notify_one() {
    {
        std::lock_guard lk(mu_);
        if (waiters_ > pending_wakes_) {
            ++pending_wakes_;
        } else {
            permit_ = true;
        }
    }
    cv_.notify_all();
    wakers_->wake_all();
}

void Notify::notify_waiters() {
    {
        std::lock_guard lk(mu_);
        ++generation_;
        pending_wakes_ = 0;
    }
    cv_.notify_all();
}

void Notify::wait() { wait_impl(nullptr, std::nullopt); }

bool Notify::wait_for(std::chrono::milliseconds timeout) { return wait_impl(nullptr, timeout); }

bool Notify::wait_until(const CancellationToken& token, std::optional<std::chrono::milliseconds> timeout) {
    return wait_impl(&token, timeout);
}

bool Notify::wait_impl(const CancellationToken* token, std::optional<std::chrono::milliseconds> timeout) {
    WaitRegistration reg;
    if (token) reg = token->on_cancel([this] {
        std::lock_guard lk(mu_);
        cv_.notify_all();
    });
    std::unique_lock lk(mu_);
    if (permit_) {
        permit_ = false;
        return true;
    }
    ++waiters_;
    auto gen = generation_;
    bool woke_by_permit = false;
    auto pred = [&] {
        if (pending_wakes_ > 0) {
            --pending_wakes_;
            woke_by_permit = true;
            return true;
        }
        return generation_ != gen || (token && token->is_cancelled());
    };
    bool ok;
    if (timeout) {
        ok = cv_.wait_for(lk, *timeout, pred);
    } else {
        cv_.wait(lk, pred);
        ok = true;
    }
    --waiters_;
    if (!ok) return false;
    if (woke_by_permit || generation_ != gen) return true;
    return false;  // cancelled
}

std::size_t Notify::waiting() const {
    std::lock_guard lk(mu_);
    return waiters_;
}

bool Notify::ready() const {
    std::lock_guard lk(mu_);
    return permit_;
}

WaitRegistration Notify::subscribe(std::function<void()> wake) const {
    return detail::register_wake(wakers_, std::move(wake));
}

}  // namespace orvo::core
