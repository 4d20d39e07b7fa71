#pragma once
// A connection's strand whose handlers also hold the connection's lock.
// Everything the connection does on its strand runs under that lock, so a
// thread outside the strand that takes it (StrandLock::try_enter) may do the
// connection's strand-only work itself while none of its handlers runs,
// instead of posting that work and waking a network thread for it.
//
// The lock is recursive: the strand runs a handler dispatched from one of
// its own handlers in place. A handler must not dispatch onto another
// connection's executor: that connection's handler would then run in place,
// waiting for its lock while this one is held. Post instead.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace orvo::net::detail {

class StrandLock {
public:
    void lock() {
        mu_.lock();
        if (depth_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    void unlock() {
        if (--depth_ == 0) owner_.store(std::thread::id{}, std::memory_order_relaxed);
        mu_.unlock();
    }
    // From outside the connection's handlers: true (and held) when none of
    // them runs. A thread inside one of them is refused, so work it asks for
    // waits for the handler to end, as a post would.
    bool try_enter() {
        if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) return false;
        if (!mu_.try_lock()) return false;
        ++depth_;
        owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        return true;
    }

private:
    std::recursive_mutex mu_;
    int depth_ = 0;  // changed with mu_ held
    std::atomic<std::thread::id> owner_{};
};

template <class Inner>
class LockedStrand {
public:
    LockedStrand(Inner inner, std::shared_ptr<StrandLock> lock) noexcept
        : inner_(std::move(inner)), lock_(std::move(lock)) {}

    template <class F>
    void execute(F&& f) const {
        inner_.execute([lock = lock_, f = std::forward<F>(f)]() mutable {
            std::lock_guard held(*lock);
            std::move(f)();
        });
    }

    template <class Property>
        requires boost::asio::can_query<const Inner&, const Property&>::value
    decltype(auto) query(const Property& p) const
        noexcept(boost::asio::is_nothrow_query<const Inner&, const Property&>::value) {
        return boost::asio::query(inner_, p);
    }

    template <class Property>
        requires boost::asio::can_require<const Inner&, const Property&>::value
    auto require(const Property& p) const {
        using Next = std::decay_t<decltype(boost::asio::require(inner_, p))>;
        return LockedStrand<Next>(boost::asio::require(inner_, p), lock_);
    }

    template <class Property>
        requires boost::asio::can_prefer<const Inner&, const Property&>::value
    auto prefer(const Property& p) const {
        using Next = std::decay_t<decltype(boost::asio::prefer(inner_, p))>;
        return LockedStrand<Next>(boost::asio::prefer(inner_, p), lock_);
    }

    const std::shared_ptr<StrandLock>& strand_lock() const noexcept { return lock_; }

    friend bool operator==(const LockedStrand& a, const LockedStrand& b) noexcept {
        return a.inner_ == b.inner_ && a.lock_ == b.lock_;
    }
    friend bool operator!=(const LockedStrand& a, const LockedStrand& b) noexcept { return !(a == b); }

private:
    Inner inner_;
    std::shared_ptr<StrandLock> lock_;
};

using ConnectionStrand = LockedStrand<boost::asio::strand<boost::asio::io_context::executor_type>>;

// A new connection's executor: a strand of `io` with a lock of its own.
inline ConnectionStrand make_connection_strand(boost::asio::io_context& io) {
    return ConnectionStrand(boost::asio::make_strand(io), std::make_shared<StrandLock>());
}

// The lock of a connection made on make_connection_strand(), else nullptr.
inline std::shared_ptr<StrandLock> connection_lock(const boost::asio::any_io_executor& ex) {
    if (const auto* strand = ex.target<ConnectionStrand>()) return strand->strand_lock();
    return nullptr;
}

}  // namespace orvo::net::detail
