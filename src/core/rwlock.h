/*
 * Value and lock state live in one shared State, and each guard holds a share of it, so a guard
 * stays usable after the RwLock object itself is gone. The lock calls change the counters under
 * the mutex and hand back a guard, which gives up its hold once, through unlock() or its
 * destructor. Readers and writers sleep on the same condition variable, so a release wakes all of
 * them and each tests its own condition again.
 */
#pragma once
// A reader-writer lock around a value whose guards may be held across
// blocking work and released from any thread (unlike std::shared_mutex).
// Writers are preferred: once a writer waits, new readers queue behind it.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

namespace orvo::core {

template <typename T>
class RwLock {
    struct State {
        template <typename... A>
        explicit State(A&&... a) : value(std::forward<A>(a)...) {}
        std::mutex mu;
        std::condition_variable cv;
        std::size_t readers = 0;
        bool writer = false;
        std::size_t writers_waiting = 0;
        T value;
    };

public:
    class ReadGuard {
    public:
        ReadGuard(ReadGuard&& o) noexcept : s_(std::move(o.s_)) {}
        ReadGuard(const ReadGuard&) = delete;
        ~ReadGuard() { unlock(); }
        const T& operator*() const { return s_->value; }
        const T* operator->() const { return &s_->value; }
        // After an explicit unlock or a move s_ is empty and this does nothing, so the count drops
        // once per hold. s_ is reset last because it may be the final share keeping the mutex and
        // condition variable alive.
        void unlock() {
            if (!s_) return;
            {
                std::lock_guard lk(s_->mu);
                --s_->readers;
            }
            s_->cv.notify_all();
            s_.reset();
        }

    private:
        friend class RwLock;
        explicit ReadGuard(std::shared_ptr<State> s) : s_(std::move(s)) {}
        std::shared_ptr<State> s_;
    };

    class WriteGuard {
    public:
        WriteGuard(WriteGuard&& o) noexcept : s_(std::move(o.s_)) {}
        WriteGuard(const WriteGuard&) = delete;
        ~WriteGuard() { unlock(); }
        T& operator*() const { return s_->value; }
        T* operator->() const { return &s_->value; }
        void unlock() {
            if (!s_) return;
            {
                std::lock_guard lk(s_->mu);
                s_->writer = false;
            }
            s_->cv.notify_all();
            s_.reset();
        }

    private:
        friend class RwLock;
        explicit WriteGuard(std::shared_ptr<State> s) : s_(std::move(s)) {}
        std::shared_ptr<State> s_;
    };

    template <typename... A>
    explicit RwLock(A&&... a) : s_(std::make_shared<State>(std::forward<A>(a)...)) {}

    // A thread that already holds a ReadGuard must not call this again: with a writer waiting, the
    // new read waits for that writer, which waits for the first guard.
    ReadGuard read() const {
        std::unique_lock lk(s_->mu);
        s_->cv.wait(lk, [&] { return !s_->writer && s_->writers_waiting == 0; });
        ++s_->readers;
        return ReadGuard(s_);
    }
    std::optional<ReadGuard> try_read() const {
        std::lock_guard lk(s_->mu);
        if (s_->writer || s_->writers_waiting) return std::nullopt;
        ++s_->readers;
        return ReadGuard(s_);
    }
    WriteGuard write() {
        // Without a time-out write_impl returns only once it has the lock, so g holds a guard
        // here.
        auto g = write_impl(std::nullopt);
        return std::move(*g);
    }
    std::optional<WriteGuard> write_for(std::chrono::milliseconds timeout) { return write_impl(timeout); }
    // Does not look at writers_waiting, so it can take a free lock ahead of a writer that is
    // queued but has not woken yet.
    std::optional<WriteGuard> try_write() {
        std::lock_guard lk(s_->mu);
        if (s_->writer || s_->readers) return std::nullopt;
        s_->writer = true;
        return WriteGuard(s_);
    }

private:
    std::optional<WriteGuard> write_impl(std::optional<std::chrono::milliseconds> timeout) {
        std::unique_lock lk(s_->mu);
        ++s_->writers_waiting;
        auto pred = [&] { return !s_->writer && s_->readers == 0; };
        bool ok = true;
        if (timeout) {
            ok = s_->cv.wait_for(lk, *timeout, pred);
        } else {
            s_->cv.wait(lk, pred);
        }
        --s_->writers_waiting;
        if (!ok) {
            lk.unlock();
            s_->cv.notify_all();  // readers held back by this writer may go on
            return std::nullopt;
        }
        s_->writer = true;
        return WriteGuard(s_);
    }
    std::shared_ptr<State> s_;
};

}  // namespace orvo::core
