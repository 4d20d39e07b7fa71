#pragma once
// Multi-producer, multi-consumer queues for blocking tasks.
//
//   auto [tx, rx] = channel<Event>(64);   // bounded: send blocks when full
//   auto [tx, rx] = unbounded_channel<Event>();
//
// The channel closes when every Sender is gone, when every Receiver is gone,
// or when anyone calls close(). Receivers drain what was queued before they
// see the end.
//
// A receiver may instead have the values handed to a function on the
// threads that send them (Receiver::consume_until): a sender then runs the
// function itself, so a value reaches its reader without waking another
// thread.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/cancellation.h"
#include "core/waitable.h"

namespace orvo::core {

enum class RecvError { Closed, Timeout, Cancelled };
enum class TrySendResult { Ok, Full, Closed };

const char* to_string(RecvError e);

namespace detail {

template <typename T>
struct ChannelState {
    explicit ChannelState(std::size_t cap) : capacity(cap) {}
    std::mutex mu;
    std::condition_variable not_empty;
    std::condition_variable not_full;
    std::deque<T> items;
    std::size_t capacity;  // 0 = unbounded
    std::size_t senders = 0;
    std::size_t receivers = 0;
    std::size_t recv_waiting = 0;  // receivers blocked in recv
    std::size_t send_waiting = 0;  // senders blocked in send
    bool closed = false;
    std::shared_ptr<WakeList> recv_wakers = std::make_shared<WakeList>();
    // Receiver::consume_until's function, while it waits (nullptr: none).
    std::move_only_function<void(T)>* consumer = nullptr;
    bool consuming = false;             // a thread is handing values to the consumer
    bool consumer_watched = false;      // the waiter wants to hear when that stops
    std::exception_ptr consumer_error;  // what the consumer threw; nothing is handed on after it
    std::chrono::steady_clock::time_point last_consumed;

    bool full() const { return capacity != 0 && items.size() >= capacity; }

    // Called with `lk` held: when a consumer waits and no other thread is
    // handing it values, this thread hands it everything queued, in order,
    // calling it without the lock.
    void hand_to_consumer(std::unique_lock<std::mutex>& lk) {
        if (!consumer || consuming || consumer_error) return;
        consuming = true;
        while (consumer && !consumer_error && !items.empty()) {
            auto* fn = consumer;  // stays valid: the waiter does not leave while `consuming`
            T value = std::move(items.front());
            items.pop_front();
            const bool room = send_waiting > 0;
            lk.unlock();
            if (room) not_full.notify_one();
            std::exception_ptr error;
            try {
                (*fn)(std::move(value));
            } catch (...) {
                error = std::current_exception();
            }
            lk.lock();
            if (error && !consumer_error) consumer_error = error;
        }
        consuming = false;
        last_consumed = std::chrono::steady_clock::now();
        if (consumer_watched || consumer_error) {
            consumer_watched = false;
            not_empty.notify_all();
        }
    }

    void close() {
        {
            std::lock_guard lk(mu);
            if (closed) return;
            closed = true;
        }
        not_empty.notify_all();
        not_full.notify_all();
        recv_wakers->wake_all();
    }
};

}  // namespace detail

template <typename T>
class Sender {
public:
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) { attach(); }
    Sender(const Sender& o) : s_(o.s_) { attach(); }
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender o) noexcept {
        std::swap(s_, o.s_);
        return *this;
    }
    ~Sender() { detach(); }

    // Blocks while the channel is full; false when it is closed (the value is dropped).
    // With a consumer waiting (Receiver::consume_until), the value is handed
    // to it on this thread before this returns, unless another sender is
    // handing it values already (that one then takes this value too).
    bool send(T value) const { return send_impl(std::move(value), nullptr, std::nullopt) == TrySendResult::Ok; }

    // Like send, but gives up when `token` is cancelled or the time-out passes.
    TrySendResult send_until(T value, const CancellationToken& token,
                             std::optional<std::chrono::milliseconds> timeout = std::nullopt) const {
        return send_impl(std::move(value), &token, timeout);
    }

    // With a consumer waiting (Receiver::consume_until), the value may be
    // handed to it here, before this returns.
    TrySendResult try_send(T value) const {
        std::unique_lock lk(s_->mu);
        if (s_->closed) return TrySendResult::Closed;
        if (s_->full()) return TrySendResult::Full;
        return push(lk, std::move(value));
    }

    void close() const { s_->close(); }
    bool is_closed() const {
        std::lock_guard lk(s_->mu);
        return s_->closed;
    }

private:
    TrySendResult send_impl(T value, const CancellationToken* token,
                            std::optional<std::chrono::milliseconds> timeout) const {
        // The cancellation is only watched while waiting for room.
        WaitRegistration reg;
        std::unique_lock lk(s_->mu);
        auto pred = [&] { return s_->closed || !s_->full() || (token && token->is_cancelled()); };
        if (!pred()) {
            const auto deadline = timeout ? std::optional(std::chrono::steady_clock::now() + *timeout) : std::nullopt;
            if (token) {
                lk.unlock();
                reg = token->on_cancel([s = s_] {
                    std::lock_guard l(s->mu);
                    s->not_full.notify_all();
                });
                lk.lock();
            }
            ++s_->send_waiting;
            bool ok = true;
            if (deadline) {
                ok = s_->not_full.wait_until(lk, *deadline, pred);
            } else {
                s_->not_full.wait(lk, pred);
            }
            --s_->send_waiting;
            if (!ok) return TrySendResult::Full;
        }
        if (s_->closed) return TrySendResult::Closed;
        if (s_->full()) return TrySendResult::Full;  // cancelled
        return push(lk, std::move(value));
    }
    // With `lk` held and room checked: queues `value`, then hands it to a
    // waiting consumer or, without one, wakes the receivers (the lock let go).
    TrySendResult push(std::unique_lock<std::mutex>& lk, T value) const {
        s_->items.push_back(std::move(value));
        if (s_->consumer) {
            s_->hand_to_consumer(lk);
            return TrySendResult::Ok;
        }
        const bool wake_blocked = s_->recv_waiting > 0;
        lk.unlock();
        if (wake_blocked) s_->not_empty.notify_one();
        if (!s_->recv_wakers->empty()) s_->recv_wakers->wake_all();
        return TrySendResult::Ok;
    }
    void attach() {
        std::lock_guard lk(s_->mu);
        ++s_->senders;
    }
    void detach() {
        if (!s_) return;
        bool last;
        {
            std::lock_guard lk(s_->mu);
            last = --s_->senders == 0;
        }
        if (last) s_->close();
    }
    std::shared_ptr<detail::ChannelState<T>> s_;
};

template <typename T>
class Receiver final : public Waitable {
public:
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) { attach(); }
    Receiver(const Receiver& o) : s_(o.s_) { attach(); }
    Receiver(Receiver&& o) noexcept : s_(std::move(o.s_)) {}
    Receiver& operator=(Receiver o) noexcept {
        std::swap(s_, o.s_);
        return *this;
    }
    ~Receiver() override { detach(); }

    // Blocks for the next value; nothing once the channel is closed and drained.
    std::optional<T> recv() const {
        auto r = recv_impl(nullptr, std::nullopt);
        if (r) return std::move(*r);
        return std::nullopt;
    }
    std::expected<T, RecvError> recv_for(std::chrono::milliseconds timeout) const { return recv_impl(nullptr, timeout); }
    std::expected<T, RecvError> recv_until(const CancellationToken& token,
                                           std::optional<std::chrono::milliseconds> timeout = std::nullopt) const {
        return recv_impl(&token, timeout);
    }
    std::optional<T> try_recv() const {
        std::optional<T> out;
        bool wake;
        {
            std::lock_guard lk(s_->mu);
            if (s_->items.empty()) return std::nullopt;
            out.emplace(std::move(s_->items.front()));
            s_->items.pop_front();
            wake = s_->send_waiting > 0;
        }
        if (wake) s_->not_full.notify_one();
        return out;
    }

    // Hands every value to `take` until the channel is closed and drained
    // (Closed), `token` is cancelled (Cancelled) or `idle` passes with no
    // value (Timeout), and returns which. Values queued already are handed
    // over on this thread; later ones on the thread that sends each, one call
    // at a time and in the order they were queued, while this thread only
    // waits. No call runs or starts once this returned; what was not handed
    // over stays queued. An exception thrown by `take` ends the wait and is
    // thrown here. One receiver at a time, and no recv meanwhile.
    RecvError consume_until(std::move_only_function<void(T)> take, const CancellationToken& token,
                            std::optional<std::chrono::milliseconds> idle = std::nullopt) const {
        auto& s = *s_;
        WaitRegistration reg = token.on_cancel([st = s_] {
            std::lock_guard lk(st->mu);
            st->not_empty.notify_all();
        });
        std::unique_lock lk(s.mu);
        s.consumer = &take;
        s.consumer_error = nullptr;
        s.last_consumed = std::chrono::steady_clock::now();
        s.hand_to_consumer(lk);
        RecvError end = RecvError::Closed;
        while (!s.consumer_error) {
            if (token.is_cancelled()) {
                end = RecvError::Cancelled;
                break;
            }
            if (s.consuming) {
                // A sender is calling `take`: the idle time counts from its end.
                s.consumer_watched = true;
                s.not_empty.wait(lk);
                continue;
            }
            if (s.closed && s.items.empty()) break;
            if (!idle) {
                s.not_empty.wait(lk);
                continue;
            }
            const auto deadline = s.last_consumed + *idle;
            if (std::chrono::steady_clock::now() >= deadline) {
                end = RecvError::Timeout;
                break;
            }
            s.not_empty.wait_until(lk, deadline);
        }
        s.consumer = nullptr;
        while (s.consuming) {
            s.consumer_watched = true;
            s.not_empty.wait(lk);
        }
        auto error = std::exchange(s.consumer_error, nullptr);
        lk.unlock();
        if (error) std::rethrow_exception(error);
        return end;
    }

    void close() const { s_->close(); }
    std::size_t size() const {
        std::lock_guard lk(s_->mu);
        return s_->items.size();
    }

    bool ready() const override {
        std::lock_guard lk(s_->mu);
        return !s_->items.empty() || s_->closed;
    }
    WaitRegistration subscribe(std::function<void()> wake) const override {
        return detail::register_wake(s_->recv_wakers, std::move(wake));
    }

private:
    std::expected<T, RecvError> recv_impl(const CancellationToken* token,
                                          std::optional<std::chrono::milliseconds> timeout) const {
        WaitRegistration reg;
        if (token) reg = token->on_cancel([s = s_] {
            std::lock_guard lk(s->mu);
            s->not_empty.notify_all();
        });
        auto deadline = timeout ? std::optional(std::chrono::steady_clock::now() + *timeout) : std::nullopt;
        std::optional<T> out;
        bool wake;
        {
            std::unique_lock lk(s_->mu);
            auto pred = [&] { return !s_->items.empty() || s_->closed || (token && token->is_cancelled()); };
            if (!pred()) {
                ++s_->recv_waiting;
                bool ok = true;
                if (deadline) {
                    ok = s_->not_empty.wait_until(lk, *deadline, pred);
                } else {
                    s_->not_empty.wait(lk, pred);
                }
                --s_->recv_waiting;
                if (!ok) return std::unexpected(RecvError::Timeout);
            }
            if (s_->items.empty()) {
                return std::unexpected(s_->closed ? RecvError::Closed : RecvError::Cancelled);
            }
            out.emplace(std::move(s_->items.front()));
            s_->items.pop_front();
            wake = s_->send_waiting > 0;
        }
        if (wake) s_->not_full.notify_one();
        return std::move(*out);
    }
    void attach() {
        std::lock_guard lk(s_->mu);
        ++s_->receivers;
    }
    void detach() {
        if (!s_) return;
        bool last;
        {
            std::lock_guard lk(s_->mu);
            last = --s_->receivers == 0;
        }
        if (last) s_->close();
    }
    std::shared_ptr<detail::ChannelState<T>> s_;
};

// `capacity` must be at least 1.
template <typename T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
    auto s = std::make_shared<detail::ChannelState<T>>(capacity == 0 ? 1 : capacity);
    return {Sender<T>(s), Receiver<T>(s)};
}

template <typename T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
    auto s = std::make_shared<detail::ChannelState<T>>(0);
    return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace orvo::core
