#pragma once
// One sender, many receivers, a ring of the last `capacity` values. A
// receiver that falls behind by more than the ring skips what it missed and
// is told how many values that was (RecvLagged), then goes on with the
// oldest value still held.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "core/cancellation.h"
#include "core/waitable.h"

namespace orvo::core {

struct BroadcastLagged {
    std::uint64_t skipped;
};
enum class BroadcastEnd { Closed, Timeout, Cancelled };

template <typename T>
class BroadcastReceiver;

template <typename T>
class Broadcast {
public:
    explicit Broadcast(std::size_t capacity) : s_(std::make_shared<State>(capacity == 0 ? 1 : capacity)) {}
    ~Broadcast() { close(); }
    Broadcast(const Broadcast&) = delete;
    Broadcast& operator=(const Broadcast&) = delete;

    // Gives the number of receivers that will see the value.
    std::size_t send(T value) {
        std::size_t n;
        bool wake;
        // Takes the value the new one replaces, so that it is destroyed
        // after the lock is let go, not while receivers wait for it.
        std::optional<T> evicted(std::move(value));
        {
            std::lock_guard lk(s_->mu);
            if (s_->closed) return 0;
            s_->ring[s_->next % s_->ring.size()].swap(evicted);
            ++s_->next;
            n = s_->receivers;
            wake = s_->waiting > 0;
        }
        if (wake) s_->cv.notify_all();
        if (!s_->wakers->empty()) s_->wakers->wake_all();
        return n;
    }

    BroadcastReceiver<T> subscribe() { return BroadcastReceiver<T>(s_); }

    std::size_t receiver_count() const {
        std::lock_guard lk(s_->mu);
        return s_->receivers;
    }

    void close() {
        {
            std::lock_guard lk(s_->mu);
            s_->closed = true;
        }
        s_->cv.notify_all();
        s_->wakers->wake_all();
    }

private:
    friend class BroadcastReceiver<T>;
    struct State {
        explicit State(std::size_t cap) : ring(cap) {}
        std::mutex mu;
        std::condition_variable cv;
        std::vector<std::optional<T>> ring;
        std::uint64_t next = 0;  // sequence number of the next value
        std::size_t receivers = 0;
        std::size_t waiting = 0;  // receivers blocked in recv
        bool closed = false;
        std::shared_ptr<detail::WakeList> wakers = std::make_shared<detail::WakeList>();
    };
    std::shared_ptr<State> s_;
};

template <typename T>
class BroadcastReceiver final : public Waitable {
    using State = typename Broadcast<T>::State;

public:
    // A value, the count of values skipped, or the end.
    using Item = std::variant<T, BroadcastLagged, BroadcastEnd>;

    explicit BroadcastReceiver(std::shared_ptr<State> s) : s_(std::move(s)) {
        std::lock_guard lk(s_->mu);
        ++s_->receivers;
        pos_ = s_->next;
    }
    BroadcastReceiver(BroadcastReceiver&& o) noexcept : s_(std::move(o.s_)), pos_(o.pos_) {}
    BroadcastReceiver(const BroadcastReceiver&) = delete;
    BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
    ~BroadcastReceiver() override {
        if (!s_) return;
        std::lock_guard lk(s_->mu);
        --s_->receivers;
    }

    Item recv() { return recv_impl(nullptr, std::nullopt); }
    Item recv_for(std::chrono::milliseconds timeout) { return recv_impl(nullptr, timeout); }
    Item recv_until(const CancellationToken& token, std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
        return recv_impl(&token, timeout);
    }

    // What try_take found besides values.
    struct Taken {
        std::uint64_t skipped = 0;  // values missed because this receiver fell behind
        bool closed = false;        // nothing more will come
    };
    // Appends up to `max` ready values to `out` without waiting, under one
    // lock. A receiver that fell behind skips to the oldest value held first.
    Taken try_take(std::vector<T>& out, std::size_t max) {
        Taken t;
        std::lock_guard lk(s_->mu);
        const auto cap = s_->ring.size();
        if (s_->next - pos_ > cap) {
            auto oldest = s_->next - cap;
            t.skipped = oldest - pos_;
            pos_ = oldest;
        }
        for (std::size_t n = 0; n < max && pos_ < s_->next; ++n, ++pos_) out.push_back(*s_->ring[pos_ % cap]);
        t.closed = s_->closed && pos_ == s_->next;
        return t;
    }

    bool ready() const override {
        std::lock_guard lk(s_->mu);
        return pos_ < s_->next || s_->closed;
    }
    WaitRegistration subscribe(std::function<void()> wake) const override {
        return detail::register_wake(s_->wakers, std::move(wake));
    }

private:
    Item recv_impl(const CancellationToken* token, std::optional<std::chrono::milliseconds> timeout) {
        WaitRegistration reg;
        if (token) reg = token->on_cancel([s = s_] {
            std::lock_guard lk(s->mu);
            s->cv.notify_all();
        });
        std::unique_lock lk(s_->mu);
        auto pred = [&] { return pos_ < s_->next || s_->closed || (token && token->is_cancelled()); };
        if (!pred()) {
            ++s_->waiting;
            bool ok = true;
            if (timeout) {
                ok = s_->cv.wait_for(lk, *timeout, pred);
            } else {
                s_->cv.wait(lk, pred);
            }
            --s_->waiting;
            if (!ok) return BroadcastEnd::Timeout;
        }
        if (pos_ < s_->next) {
            const auto cap = s_->ring.size();
            if (s_->next - pos_ > cap) {
                auto oldest = s_->next - cap;
                BroadcastLagged lag{oldest - pos_};
                pos_ = oldest;
                return lag;
            }
            T v = *s_->ring[pos_ % cap];
            ++pos_;
            return v;
        }
        if (s_->closed) return BroadcastEnd::Closed;
        return BroadcastEnd::Cancelled;
    }
    std::shared_ptr<State> s_;
    std::uint64_t pos_ = 0;
};

}  // namespace orvo::core
