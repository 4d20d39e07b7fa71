/*
 * Implements cancellation as a one-way flag in a state that all copies of a token share. cancel()
 * sets the flag under the lock, wakes the blocked waiters and then runs the registered callbacks
 * outside it. Child tokens are built on the same callbacks: each registers one with its parent
 * that cancels the child.
 */
#include "core/cancellation.h"

#include <thread>
#include <vector>

namespace orvo::core {

struct CancellationToken::State {
    mutable std::mutex mu;
    std::condition_variable cv;
    bool cancelled = false;
    // While cancel() runs the callbacks it took out: a registration ended on
    // another thread meanwhile waits for them, so what a callback touches is
    // not torn down under it.
    bool running = false;
    // The thread running the callbacks. A callback that ends a registration of the same token must
    // not wait for itself.
    std::thread::id runner;
    std::condition_variable ran;
    std::size_t next_id = 0;
    std::vector<std::pair<std::size_t, std::function<void()>>> callbacks;
    // A child keeps its parent's registration alive for as long as it lives.
    WaitRegistration parent_link;
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const {
    std::vector<std::pair<std::size_t, std::function<void()>>> to_run;
    {
        std::lock_guard lk(state_->mu);
        // The first call alone runs callbacks; a later one returns at once, even while they still
        // run.
        if (state_->cancelled) return;
        state_->cancelled = true;
        // Taken out under the lock but run without it, so a callback may itself use the token.
        to_run.swap(state_->callbacks);
        state_->running = true;
        state_->runner = std::this_thread::get_id();
    }
    // Waiters wake before the callbacks run, so wait() may return while these are still at work.
    state_->cv.notify_all();
    for (auto& [id, fn] : to_run) fn();
    {
        std::lock_guard lk(state_->mu);
        state_->running = false;
    }
    state_->ran.notify_all();
}

bool CancellationToken::is_cancelled() const {
    std::lock_guard lk(state_->mu);
    return state_->cancelled;
}

void CancellationToken::wait() const {
    std::unique_lock lk(state_->mu);
    state_->cv.wait(lk, [&] { return state_->cancelled; });
}

bool CancellationToken::wait_for(std::chrono::milliseconds timeout) const {
    std::unique_lock lk(state_->mu);
    return state_->cv.wait_for(lk, timeout, [&] { return state_->cancelled; });
}

WaitRegistration CancellationToken::on_cancel(std::function<void()> fn) const {
    std::size_t id;
    {
        std::lock_guard lk(state_->mu);
        if (!state_->cancelled) {
            id = ++state_->next_id;
            state_->callbacks.emplace_back(id, std::move(fn));
            // A weak pointer, so that a registration does not keep the state alive; once the state
            // is gone, ending it does nothing.
            std::weak_ptr<State> weak = state_;
            return WaitRegistration([weak, id] {
                auto s = weak.lock();
                if (!s) return;
                std::unique_lock lk2(s->mu);
                auto& cbs = s->callbacks;
                for (auto it = cbs.begin(); it != cbs.end(); ++it) {
                    if (it->first == id) {
                        cbs.erase(it);
                        return;
                    }
                }
                // Taken out by a cancel() that may be running it now.
                if (s->running && s->runner != std::this_thread::get_id())
                    s->ran.wait(lk2, [&] { return !s->running; });
            });
        }
    }
    // Already cancelled: runs on the caller's thread with the lock released, and there is nothing
    // left to unregister.
    fn();
    return WaitRegistration();
}

CancellationToken CancellationToken::child() const {
    auto child_state = std::make_shared<State>();
    CancellationToken child_token(child_state);
    std::weak_ptr<State> weak_child = child_state;
    // The parent's callback holds the child weakly, so a dropped child is not kept alive. With a
    // parent already cancelled it runs right here, and the child is returned cancelled.
    auto link = on_cancel([weak_child] {
        if (auto s = weak_child.lock()) CancellationToken(s).cancel();
    });
    {
        std::lock_guard lk(child_state->mu);
        child_state->parent_link = std::move(link);
    }
    return child_token;
}

}  // namespace orvo::core
