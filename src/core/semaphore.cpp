/*
 * Hands out counted permits against a ceiling that can move at run time. Counters, mutex and
 * condition variable sit in one shared state that each permit co-owns, so a permit can outlive its
 * semaphore. The waiting acquires go through acquire_impl; release gives the count back and wakes
 * the waiters.
 */
#include "core/semaphore.h"

#include <algorithm>

namespace orvo::core {

void SemaphorePermit::release() {
    // An empty or already released permit does nothing, so in_use drops once per permit.
    if (!sem_) return;
    {
        std::lock_guard lk(sem_->mu);
        --sem_->in_use;
    }
    sem_->cv.notify_all();
    sem_.reset();
}

Semaphore::Semaphore(std::size_t permits) : s_(std::make_shared<SemaphoreState>()) {
    s_->capacity = permits;
    s_->ceiling = permits;
}

SemaphorePermit Semaphore::acquire() { return std::move(*acquire_impl(nullptr, std::nullopt)); }

std::optional<SemaphorePermit> Semaphore::try_acquire() {
    std::lock_guard lk(s_->mu);
    if (s_->in_use >= s_->ceiling) return std::nullopt;
    ++s_->in_use;
    return SemaphorePermit(s_);
}

std::optional<SemaphorePermit> Semaphore::acquire_for(std::chrono::milliseconds timeout) {
    return acquire_impl(nullptr, timeout);
}

std::optional<SemaphorePermit> Semaphore::acquire_until(const CancellationToken& token,
                                                        std::optional<std::chrono::milliseconds> timeout) {
    return acquire_impl(&token, timeout);
}

std::optional<SemaphorePermit> Semaphore::acquire_impl(const CancellationToken* token,
                                                       std::optional<std::chrono::milliseconds> timeout) {
    WaitRegistration reg;
    // Registered before the mutex is taken because the callback locks it too; declared before lk,
    // reg is also destroyed after the unlock.
    if (token) reg = token->on_cancel([s = s_] {
        std::lock_guard lk(s->mu);
        s->cv.notify_all();
    });
    std::unique_lock lk(s_->mu);
    auto pred = [&] { return s_->in_use < s_->ceiling || (token && token->is_cancelled()); };
    if (timeout) {
        if (!s_->cv.wait_for(lk, *timeout, pred)) return std::nullopt;
    } else {
        s_->cv.wait(lk, pred);
    }
    // A cancelled wait with no free permit ends here; a free permit is granted even when the token
    // is cancelled.
    if (s_->in_use >= s_->ceiling) return std::nullopt;
    ++s_->in_use;
    return SemaphorePermit(s_);
}

void Semaphore::lower_ceiling(std::size_t ceiling) {
    std::lock_guard lk(s_->mu);
    s_->ceiling = s_->capacity == 0 ? 0 : std::clamp<std::size_t>(ceiling, 1, s_->capacity);
}

void Semaphore::restore_ceiling() {
    {
        std::lock_guard lk(s_->mu);
        s_->ceiling = s_->capacity;
    }
    s_->cv.notify_all();
}

std::size_t Semaphore::capacity() const {
    std::lock_guard lk(s_->mu);
    return s_->capacity;
}
std::size_t Semaphore::ceiling() const {
    std::lock_guard lk(s_->mu);
    return s_->ceiling;
}
std::size_t Semaphore::in_use() const {
    std::lock_guard lk(s_->mu);
    return s_->in_use;
}
std::size_t Semaphore::available() const {
    std::lock_guard lk(s_->mu);
    // A lowered ceiling can fall below in_use: 8 out with a ceiling of 3 gives 0, where the
    // unsigned subtraction would wrap.
    return s_->in_use >= s_->ceiling ? 0 : s_->ceiling - s_->in_use;
}

}  // namespace orvo::core
