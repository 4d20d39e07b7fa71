#pragma once
// The one wake-up mechanism shared by tokens, channels and notifications, so
// that a task can block on several of them at once (`wait_any`).
#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace orvo::core {

// Removes its callback from the source when destroyed.
class WaitRegistration {
public:
    WaitRegistration() = default;
    explicit WaitRegistration(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    WaitRegistration(WaitRegistration&& o) noexcept : cancel_(std::move(o.cancel_)) { o.cancel_ = nullptr; }
    WaitRegistration& operator=(WaitRegistration&& o) noexcept {
        if (this != &o) {
            reset();
            cancel_ = std::move(o.cancel_);
            o.cancel_ = nullptr;
        }
        return *this;
    }
    ~WaitRegistration() { reset(); }
    void reset() {
        if (cancel_) {
            auto c = std::move(cancel_);
            cancel_ = nullptr;
            c();
        }
    }

private:
    std::function<void()> cancel_;
};

// Something a task can wait for. `subscribe` registers a callback that is
// called (from any thread, possibly more than once) whenever the source may
// have become ready; the callback must be cheap and must not block.
class Waitable {
public:
    virtual ~Waitable() = default;
    virtual bool ready() const = 0;
    virtual WaitRegistration subscribe(std::function<void()> wake) const = 0;
};

// Blocks until one of the sources is ready and gives its index (the first
// ready one in order), or nothing when the time-out passed first.
std::optional<std::size_t> wait_any(std::initializer_list<const Waitable*> sources,
                                    std::optional<std::chrono::milliseconds> timeout = std::nullopt);

namespace detail {

// A list of wake callbacks with stable ids; used inside the primitives.
class WakeList {
public:
    std::size_t add(std::function<void()> fn) {
        auto shared = std::make_shared<const std::function<void()>>(std::move(fn));
        std::lock_guard lk(mu_);
        auto id = ++next_;
        entries_.push_back({id, std::move(shared)});
        return id;
    }
    void remove(std::size_t id) {
        std::lock_guard lk(mu_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->id == id) {
                entries_.erase(it);
                return;
            }
        }
    }
    // The callbacks run outside the lock (one may remove itself); they are
    // shared, so waking copies no callable.
    void wake_all() {
        std::vector<std::shared_ptr<const std::function<void()>>> copy;
        {
            std::lock_guard lk(mu_);
            copy.reserve(entries_.size());
            for (auto& e : entries_) copy.push_back(e.fn);
        }
        for (auto& f : copy) (*f)();
    }
    bool empty() const {
        std::lock_guard lk(mu_);
        return entries_.empty();
    }

private:
    struct Entry {
        std::size_t id;
        std::shared_ptr<const std::function<void()>> fn;
    };
    mutable std::mutex mu_;
    std::size_t next_ = 0;
    std::vector<Entry> entries_;
};

// Builds a registration on a shared WakeList that stays valid even when the
// source is destroyed first.
inline WaitRegistration register_wake(const std::shared_ptr<WakeList>& list, std::function<void()> fn) {
    auto id = list->add(std::move(fn));
    std::weak_ptr<WakeList> weak = list;
    return WaitRegistration([weak, id] {
        if (auto l = weak.lock()) l->remove(id);
    });
}

}  // namespace detail
}  // namespace orvo::core
