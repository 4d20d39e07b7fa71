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

// The strand and the lock of one connection.
struct ConnectionCore {
    explicit ConnectionCore(boost::asio::io_context& io) : strand(boost::asio::make_strand(io)) {}
    boost::asio::strand<boost::asio::io_context::executor_type> strand;
    StrandLock lock;
};

// An executor of the connection's strand. `Ex` is the io_context executor
// that carries the properties asked for (blocking, relationship, work
// tracking); the whole stays as small as a plain strand, so an
// any_io_executor keeps it in place rather than in a shared allocation.
template <class Ex>
class LockedStrand {
public:
    LockedStrand(Ex ex, std::shared_ptr<ConnectionCore> core) noexcept : ex_(std::move(ex)), core_(std::move(core)) {}

    template <class F>
    void execute(F&& f) const {
        namespace execution = boost::asio::execution;
        auto held = [core = core_, f = std::forward<F>(f)]() mutable {
            std::lock_guard lock(core->lock);
            std::move(f)();
        };
        const bool never = boost::asio::query(ex_, execution::blocking) == execution::blocking.never;
        const bool continuation =
            boost::asio::query(ex_, execution::relationship) == execution::relationship.continuation;
        const auto& strand = core_->strand;
        if (never && continuation) {
            boost::asio::require(strand, execution::blocking.never, execution::relationship.continuation)
                .execute(std::move(held));
        } else if (never) {
            boost::asio::require(strand, execution::blocking.never).execute(std::move(held));
        } else if (continuation) {
            boost::asio::require(strand, execution::relationship.continuation).execute(std::move(held));
        } else {
            strand.execute(std::move(held));
        }
    }

    template <class Property>
        requires boost::asio::can_query<const Ex&, const Property&>::value
    decltype(auto) query(const Property& p) const
        noexcept(boost::asio::is_nothrow_query<const Ex&, const Property&>::value) {
        return boost::asio::query(ex_, p);
    }

    template <class Property>
        requires boost::asio::can_require<const Ex&, const Property&>::value
    auto require(const Property& p) const {
        using Next = std::decay_t<decltype(boost::asio::require(ex_, p))>;
        return LockedStrand<Next>(boost::asio::require(ex_, p), core_);
    }

    template <class Property>
        requires boost::asio::can_prefer<const Ex&, const Property&>::value
    auto prefer(const Property& p) const {
        using Next = std::decay_t<decltype(boost::asio::prefer(ex_, p))>;
        return LockedStrand<Next>(boost::asio::prefer(ex_, p), core_);
    }

    const std::shared_ptr<ConnectionCore>& core() const noexcept { return core_; }

    friend bool operator==(const LockedStrand& a, const LockedStrand& b) noexcept {
        return a.ex_ == b.ex_ && a.core_ == b.core_;
    }
    friend bool operator!=(const LockedStrand& a, const LockedStrand& b) noexcept { return !(a == b); }

private:
    Ex ex_;
    std::shared_ptr<ConnectionCore> core_;
};

using ConnectionStrand = LockedStrand<boost::asio::io_context::executor_type>;

// Held in place by an any_io_executor (its inline storage is a shared
// pointer and a pointer); a larger executor would cost an allocation per
// copy with another property.
static_assert(sizeof(ConnectionStrand) <= sizeof(std::shared_ptr<void>) + sizeof(void*));
static_assert(std::is_nothrow_move_constructible_v<ConnectionStrand>);

// A new connection's executor: a strand of `io` with a lock of its own.
inline ConnectionStrand make_connection_strand(boost::asio::io_context& io) {
    return ConnectionStrand(io.get_executor(), std::make_shared<ConnectionCore>(io));
}

// The lock of a connection made on make_connection_strand(), else nullptr.
inline std::shared_ptr<StrandLock> connection_lock(const boost::asio::any_io_executor& ex) {
    if (const auto* strand = ex.target<ConnectionStrand>()) return {strand->core(), &strand->core()->lock};
    return nullptr;
}

}  // namespace orvo::net::detail
