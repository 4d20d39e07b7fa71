// A connection's strand: its handlers hold the connection's lock, so a
// thread outside them that takes the lock excludes them, and is refused
// while one runs or when it is one of them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "net/locked_strand.h"
#include "support/eventually.h"

namespace orvo::net::detail {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

using orvo::test::eventually;

// An io_context run by three threads for the length of a test.
struct Threads {
    asio::io_context io{3};
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::vector<std::thread> threads;
    Threads() {
        for (int i = 0; i < 3; ++i) threads.emplace_back([this] { io.run(); });
    }
    ~Threads() {
        work.reset();
        io.stop();
        for (auto& t : threads) t.join();
    }
};

TEST(ConnectionStrand, ARunningHandlerHoldsTheLockAndAnOutsiderHoldingItKeepsHandlersWaiting) {
    Threads t;
    auto strand = make_connection_strand(t.io);
    asio::any_io_executor ex = strand;
    auto lock = connection_lock(ex);
    ASSERT_TRUE(lock);

    std::atomic<bool> running{false}, release{false};
    asio::post(ex, [&] {
        running = true;
        while (!release) std::this_thread::yield();
    });
    ASSERT_TRUE(eventually([&] { return running.load(); }));
    EXPECT_FALSE(lock->try_enter());
    release = true;
    ASSERT_TRUE(eventually([&] { return lock->try_enter(); }));

    // Held from outside: a handler posted now does not start until it is let go.
    std::atomic<bool> started{false};
    asio::post(ex, [&] { started = true; });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(started);
    lock->unlock();
    EXPECT_TRUE(eventually([&] { return started.load(); }));
}

TEST(ConnectionStrand, InsideAHandlerTheLockIsRefusedAndADispatchRunsInPlace) {
    Threads t;
    asio::any_io_executor ex = make_connection_strand(t.io);
    auto lock = connection_lock(ex);
    ASSERT_TRUE(lock);
    std::atomic<int> step{0};
    bool refused = false, in_place = false;
    asio::post(ex, [&] {
        refused = !lock->try_enter();
        bool inner = false;
        asio::dispatch(ex, [&] { inner = true; });  // the same strand: runs now, the lock taken again
        in_place = inner;
        step = 1;
    });
    ASSERT_TRUE(eventually([&] { return step.load() == 1; }));
    EXPECT_TRUE(refused);
    EXPECT_TRUE(in_place);
    EXPECT_TRUE(lock->try_enter());  // every hold was let go
    lock->unlock();
}

TEST(ConnectionStrand, SocketsAndTimersRunOnItAndHandlersNeverOverlap) {
    Threads t;
    asio::any_io_executor ex = make_connection_strand(t.io);
    // What the server makes its sockets with; a plain strand has no lock.
    asio::ip::tcp::socket sock(ex);
    EXPECT_EQ(connection_lock(sock.get_executor()), connection_lock(ex));
    EXPECT_EQ(connection_lock(asio::any_io_executor(asio::make_strand(t.io))), nullptr);

    std::atomic<int> inside{0}, done{0};
    std::atomic<bool> overlapped{false};
    constexpr int kEach = 500;
    auto body = [&] {
        if (inside.fetch_add(1) != 0) overlapped = true;
        inside.fetch_sub(1);
        ++done;
    };
    asio::steady_timer timer(ex, 1ms);
    timer.async_wait([&](const boost::system::error_code&) { body(); });
    auto lock = connection_lock(ex);
    std::thread outsider([&] {
        for (int i = 0; i < kEach; ++i) {
            while (!lock->try_enter()) std::this_thread::yield();
            body();
            lock->unlock();
        }
    });
    for (int i = 0; i < kEach; ++i) asio::post(ex, body);
    outsider.join();
    ASSERT_TRUE(eventually([&] { return done.load() == 2 * kEach + 1; }));
    EXPECT_FALSE(overlapped);
}

}  // namespace
}  // namespace orvo::net::detail
