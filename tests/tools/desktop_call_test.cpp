// One desktop service call: its answer, its time limit, its cancellation,
// and the threads it runs on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/cancellation.h"
#include "tools/os/desktop_call.h"

namespace orvo::tools::os {
namespace {

using namespace std::chrono_literals;

TEST(DesktopCall, AnswersFailsTimesOutAndCancels) {
    auto ok = run_desktop_call("Keyring", core::CancellationToken(),
                               [](const core::CancellationToken&) { return tool_result_ok("found"); });
    EXPECT_FALSE(ok.is_error);
    EXPECT_EQ(ok.content, "found");

    auto thrown =
        run_desktop_call("Keyring", core::CancellationToken(),
                         [](const core::CancellationToken&) -> ToolResult { throw std::runtime_error("locked"); });
    EXPECT_TRUE(thrown.is_error);
    EXPECT_EQ(thrown.content, "Keyring error: locked");

    // A service that hangs until told to stop: the call ends at its limit
    // and the work is told to stop.
    core::CancellationToken told;
    auto slow = run_desktop_call(
        "Session bus", core::CancellationToken(),
        [told](const core::CancellationToken& stop) {  // copies share the token: the work may outlive this test
            stop.wait_for(30s);
            if (stop.is_cancelled()) told.cancel();
            return tool_result_ok("late");
        },
        50ms);
    EXPECT_TRUE(slow.is_error);
    EXPECT_EQ(slow.content, kDesktopCallTimedOut);
    EXPECT_TRUE(told.wait_for(30s));

    // Cancelled while a work deaf to its token runs: the call ends at once,
    // the work's token is cancelled, and its late answer goes nowhere.
    core::CancellationToken cancel;
    core::CancellationToken entered;
    core::CancellationToken release;
    core::CancellationToken stopped;
    std::jthread canceller([&] {
        entered.wait();
        cancel.cancel();
    });
    auto cancelled =
        run_desktop_call("GSettings", cancel, [entered, release, stopped](const core::CancellationToken& stop) {
            entered.cancel();
            release.wait_for(30s);
            if (stop.is_cancelled()) stopped.cancel();
            return tool_result_ok("late");
        });
    EXPECT_TRUE(cancelled.is_error);
    EXPECT_EQ(cancelled.content, "Cancelled");
    release.cancel();
    EXPECT_TRUE(stopped.wait_for(30s));
}

TEST(DesktopCall, CallsReuseThreadsInsteadOfStartingOneEach) {
    // Kernel thread ids are not handed out again soon, so a thread started
    // per call shows as one new id per call.
    constexpr int kCalls = 50;
    std::set<pid_t> threads;
    for (int i = 0; i < kCalls; ++i) {
        auto r = run_desktop_call("Keyring", core::CancellationToken(), [&](const core::CancellationToken&) {
            threads.insert(::gettid());
            return tool_result_ok("ok");
        });
        ASSERT_EQ(r.content, "ok");
    }
    EXPECT_LE(threads.size(), 4u);
}

}  // namespace
}  // namespace orvo::tools::os
