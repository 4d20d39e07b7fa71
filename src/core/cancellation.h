#pragma once
// Cooperative cancellation. Copies of a token share one state; cancelling
// wakes every waiter and every child token.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "core/waitable.h"

namespace orvo::core {

class CancellationToken final : public Waitable {
public:
    CancellationToken();

    void cancel() const;
    bool is_cancelled() const;

    // A token cancelled together with this one, but that can also be
    // cancelled on its own without touching the parent.
    CancellationToken child() const;

    // Blocks until cancelled; false when the time-out passed first.
    void wait() const;
    bool wait_for(std::chrono::milliseconds timeout) const;

    // Runs `fn` once when the token is cancelled (at once when it already
    // is). The callback stays registered while the registration lives.
    WaitRegistration on_cancel(std::function<void()> fn) const;

    bool ready() const override { return is_cancelled(); }
    WaitRegistration subscribe(std::function<void()> wake) const override { return on_cancel(std::move(wake)); }

    // A token that is never cancelled unless someone cancels it.
    static CancellationToken none() { return CancellationToken(); }

private:
    struct State;
    explicit CancellationToken(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
};

// Cancels its token when destroyed (for tasks that own their children).
class CancelOnDrop {
public:
    explicit CancelOnDrop(CancellationToken t) : token_(std::move(t)) {}
    ~CancelOnDrop() { token_.cancel(); }
    CancelOnDrop(const CancelOnDrop&) = delete;
    CancelOnDrop& operator=(const CancelOnDrop&) = delete;
    const CancellationToken& token() const { return token_; }

private:
    CancellationToken token_;
};

}  // namespace orvo::core
