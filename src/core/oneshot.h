#pragma once
// One value, sent once, from one task to another.
//
//   auto [tx, rx] = oneshot<Answer>();
//   tx.send(answer);             // in one task
//   auto a = rx.recv_for(5s);    // in another
//
// When the sender is destroyed without sending, the receiver sees Closed.
#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

#include "core/cancellation.h"
#include "core/channel.h"
#include "core/waitable.h"

namespace orvo::core {

namespace detail {
template <typename T>
struct OneshotState {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<T> value;
    bool sender_gone = false;
    bool receiver_gone = false;
    bool taken = false;
    std::shared_ptr<WakeList> wakers = std::make_shared<WakeList>();
};
}  // namespace detail

template <typename T>
class OneshotSender {
public:
    explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> s) : s_(std::move(s)) {}
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&& o) noexcept {
        if (this != &o) {
            finish();
            s_ = std::move(o.s_);
        }
        return *this;
    }
    OneshotSender(const OneshotSender&) = delete;
    OneshotSender& operator=(const OneshotSender&) = delete;
    ~OneshotSender() { finish(); }

    // False when the receiver is gone or a value was already sent.
    bool send(T value) {
        if (!s_) return false;
        {
            std::lock_guard lk(s_->mu);
            if (s_->receiver_gone || s_->value || s_->taken) return false;
            s_->value.emplace(std::move(value));
        }
        s_->cv.notify_all();
        s_->wakers->wake_all();
        return true;
    }
    bool receiver_gone() const {
        std::lock_guard lk(s_->mu);
        return s_->receiver_gone;
    }

private:
    void finish() {
        if (!s_) return;
        {
            std::lock_guard lk(s_->mu);
            s_->sender_gone = true;
        }
        s_->cv.notify_all();
        s_->wakers->wake_all();
        s_.reset();
    }
    std::shared_ptr<detail::OneshotState<T>> s_;
};

template <typename T>
class OneshotReceiver final : public Waitable {
public:
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> s) : s_(std::move(s)) {}
    OneshotReceiver(OneshotReceiver&&) noexcept = default;
    OneshotReceiver& operator=(OneshotReceiver&&) noexcept = default;
    OneshotReceiver(const OneshotReceiver&) = delete;
    OneshotReceiver& operator=(const OneshotReceiver&) = delete;
    ~OneshotReceiver() override {
        if (!s_) return;
        std::lock_guard lk(s_->mu);
        s_->receiver_gone = true;
    }

    std::expected<T, RecvError> recv() { return recv_impl(nullptr, std::nullopt); }
    std::expected<T, RecvError> recv_for(std::chrono::milliseconds timeout) { return recv_impl(nullptr, timeout); }
    std::expected<T, RecvError> recv_until(const CancellationToken& token,
                                           std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
        return recv_impl(&token, timeout);
    }

    bool ready() const override {
        std::lock_guard lk(s_->mu);
        return s_->value.has_value() || s_->sender_gone;
    }
    WaitRegistration subscribe(std::function<void()> wake) const override {
        return detail::register_wake(s_->wakers, std::move(wake));
    }

private:
    std::expected<T, RecvError> recv_impl(const CancellationToken* token,
                                          std::optional<std::chrono::milliseconds> timeout) {
        WaitRegistration reg;
        if (token) reg = token->on_cancel([s = s_] {
            std::lock_guard lk(s->mu);
            s->cv.notify_all();
        });
        std::unique_lock lk(s_->mu);
        auto pred = [&] { return s_->value.has_value() || s_->sender_gone || s_->taken || (token && token->is_cancelled()); };
        if (timeout) {
            if (!s_->cv.wait_for(lk, *timeout, pred)) return std::unexpected(RecvError::Timeout);
        } else {
            s_->cv.wait(lk, pred);
        }
        if (s_->value) {
            T v = std::move(*s_->value);
            s_->value.reset();
            s_->taken = true;
            return v;
        }
        if (s_->sender_gone || s_->taken) return std::unexpected(RecvError::Closed);
        return std::unexpected(RecvError::Cancelled);
    }
    std::shared_ptr<detail::OneshotState<T>> s_;
};

template <typename T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
    auto s = std::make_shared<detail::OneshotState<T>>();
    return {OneshotSender<T>(s), OneshotReceiver<T>(s)};
}

}  // namespace orvo::core
