#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/runtime.h"
#include "support/eventually.h"

using namespace std::chrono_literals;
namespace core = orvo::core;

TEST(Runtime, SpawnGivesResultAndRethrows) {
    auto ok = core::spawn([] { return 41 + 1; });
    EXPECT_EQ(ok.join(), 42);
    auto bad = core::spawn([]() -> int { throw std::runtime_error("boom"); }, "failing");
    EXPECT_THROW(bad.join(), std::runtime_error);
}

TEST(Runtime, BlockingTasksDoNotStarveEachOther) {
    // Many tasks that each block until all of them have started: only works
    // when the pool grows instead of queueing behind busy threads.
    constexpr int kTasks = 32;
    std::atomic<int> started{0};
    core::CancellationToken all_started;
    std::vector<core::JoinHandle<bool>> handles;
    for (int i = 0; i < kTasks; ++i) {
        handles.push_back(core::spawn_blocking([&] {
            if (++started == kTasks) all_started.cancel();
            return all_started.wait_for(10s);
        }));
    }
    for (auto& h : handles) EXPECT_TRUE(h.join());
}

TEST(Runtime, OwnRuntimeShutdownWaitsForQueuedWork) {
    std::atomic<int> done{0};
    {
        core::Runtime rt(core::Runtime::Options{.max_threads = 2, .idle_timeout = 50ms});
        for (int i = 0; i < 10; ++i) rt.post([&] {
            std::this_thread::sleep_for(1ms);
            ++done;
        });
        rt.shutdown();
        EXPECT_EQ(rt.thread_count(), 0u);
        rt.post([&] { done += 100; });  // refused after shutdown
    }
    EXPECT_EQ(done.load(), 10);
}

TEST(Runtime, SleepForEndsEarlyOnCancel) {
    core::CancellationToken token;
    auto h = core::spawn([&] { return core::sleep_for(60s, token); });
    std::this_thread::sleep_for(20ms);
    token.cancel();
    ASSERT_TRUE(h.wait_for(30s));
    EXPECT_FALSE(h.join());
    EXPECT_TRUE(core::sleep_for(1ms));
}

TEST(Runtime, EveryRunsAfterFirstDelayAndStopsOnCancel) {
    core::CancellationToken token;
    std::atomic<int> ticks{0};
    core::CancellationToken three;
    auto h = core::every(5ms, 5ms, [&] {
        if (++ticks == 3) three.cancel();
    }, token, "ticker");
    ASSERT_TRUE(three.wait_for(10s));
    token.cancel();
    ASSERT_TRUE(h.wait_for(30s));
    int after = ticks.load();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(ticks.load(), after);
}

TEST(Runtime, EveryWithCancelledTokenNeverRuns) {
    core::CancellationToken token;
    token.cancel();
    std::atomic<int> ticks{0};
    auto h = core::every(0ms, 1ms, [&] { ++ticks; }, token);
    ASSERT_TRUE(h.wait_for(30s));
    EXPECT_EQ(ticks.load(), 0);
}

TEST(Runtime, SurplusThreadsEndUnderSteadyLightLoad) {
    // A burst makes many threads; a steady trickle of one job at a time
    // afterwards must not keep all of them alive: the job goes to the thread
    // that went idle last, the others reach their idle time-out and end.
    constexpr int kBurst = 16;
    core::Runtime rt(core::Runtime::Options{.max_threads = 64, .idle_timeout = 200ms});
    std::atomic<int> started{0};
    core::CancellationToken all_started;
    core::CancellationToken release;
    std::atomic<int> finished{0};
    for (int i = 0; i < kBurst; ++i) {
        rt.post([&] {
            if (++started == kBurst) all_started.cancel();
            release.wait_for(30s);
            ++finished;
        });
    }
    ASSERT_TRUE(all_started.wait_for(30s));
    EXPECT_EQ(rt.thread_count(), static_cast<std::size_t>(kBurst));
    release.cancel();
    ASSERT_TRUE(orvo::test::eventually([&] { return finished.load() == kBurst; }));

    std::atomic<int> trickle{0};
    const bool shrank = orvo::test::eventually([&] {
        // The job holds its own copy of the token: this one ends as soon as
        // the wait returns, which can be while the job is still in cancel().
        core::CancellationToken ran;
        rt.post([&trickle, ran] {
            ++trickle;
            ran.cancel();
        });
        ran.wait_for(30s);
        return rt.thread_count() <= 2;
    });
    EXPECT_TRUE(shrank) << rt.thread_count() << " threads still alive after " << trickle.load() << " jobs";
    EXPECT_GT(trickle.load(), 0);
}

TEST(Runtime, QueuedJobsRunWhenEveryThreadIsBusy) {
    // At the ceiling, jobs wait in the queue and the busy threads take them
    // when they are free; none is lost.
    core::Runtime rt(core::Runtime::Options{.max_threads = 2, .idle_timeout = 50ms});
    core::CancellationToken release;
    std::atomic<int> done{0};
    for (int i = 0; i < 2; ++i) rt.post([&] { release.wait_for(30s); });
    for (int i = 0; i < 20; ++i) rt.post([&] { ++done; });
    EXPECT_LE(rt.thread_count(), 2u);
    release.cancel();
    ASSERT_TRUE(orvo::test::eventually([&] { return done.load() == 20; }));
    ASSERT_TRUE(orvo::test::eventually([&] { return rt.thread_count() == 0; }));
}
