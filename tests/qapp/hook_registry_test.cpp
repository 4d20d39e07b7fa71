// The hook registry and its dispatch with in-process handlers: priority
// order, the handled filter, the 500 ms time-out, disabling after three
// failures in a row and recovery after 300 s on a stepped clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "qapp/hooks/hook_dispatch.h"
#include "qapp/hooks/hook_registry.h"
#include "support/fake_hook.h"
#include "support/temp_dir.h"

namespace orvo::qapp {
namespace {

using test::FakeHook;
using Clock = HookRegistry::Clock;

// A clock the test moves by hand.
struct SteppedClock {
    // The counter sits behind a shared pointer, so closures made by fn() see later advance()
    // calls, and it is atomic, so a read from another thread is no data race.
    std::shared_ptr<std::atomic<Clock::rep>> ticks = std::make_shared<std::atomic<Clock::rep>>(0);
    std::function<Clock::time_point()> fn() const {
        // The closure captures a copy of the shared pointer rather than this object, so it stays
        // valid even if it outlives the SteppedClock.
        return [t = ticks] { return Clock::time_point(Clock::duration(t->load())); };
    }
    // The counter holds ticks of Clock, not seconds, so the step is converted before it is added.
    // Adding the bare 299 would move the time by 299 ticks.
    void advance(std::chrono::seconds s) { ticks->fetch_add(std::chrono::duration_cast<Clock::duration>(s).count()); }
};

// The log lines of one test, read from a private log folder.
struct LogCapture {
    // A member is constructed before the constructor body runs, so dir already has its path here
    // although it is declared last.
    LogCapture() { core::init_logging({.dir = dir.path(), .filter = "info", .console = false}); }
    // The destructor body runs before dir is destroyed, so logging is set up again without this
    // folder while the folder object still exists.
    ~LogCapture() { core::init_logging({.dir = {}, .filter = "info", .console = true}); }
    std::string text() {
        // Flushing comes first, so that lines logged just before the call are in the file when it
        // is read.
        core::flush_logs();
        return test::read_file(dir.path() / "orvo.log");
    }
    test::TempDir dir;
};

// A filter that appends its tag to the payload.
std::shared_ptr<FakeHook> appending(std::string tag) {
    // The tag is captured by value because the hook lives on after this function returns. The
    // false marks the payload as not handled, which lets the chain go on to the next filter.
    return std::make_shared<FakeHook>([tag](const std::string& p) { return FilterOutcome{p + tag, false}; });
}

// Each filter adds its tag behind what it was given, so the final text spells out the order in
// which the filters ran.
TEST(HookRegistry, FiltersRunInPriorityOrderEqualPrioritiesInRegistrationOrder) {
    auto reg = std::make_shared<HookRegistry>();
    ASSERT_TRUE(reg->register_hook("message.pre_send", "ten", appending("[10]"), 10, HookKind::Filter));
    ASSERT_TRUE(reg->register_hook("message.pre_send", "five-a", appending("[5a]"), 5, HookKind::Filter));
    ASSERT_TRUE(reg->register_hook("message.pre_send", "minus", appending("[-1]"), -1, HookKind::Filter));
    ASSERT_TRUE(reg->register_hook("message.pre_send", "five-b", appending("[5b]"), 5, HookKind::Filter));
    // Registered as 10, 5a, -1, 5b, the filters run from the lowest number up: "p" becomes
    // "p[-1]", then "p[-1][5a]", then "[5b]" and "[10]" follow. The two filters with priority 5
    // keep their registration order.
    EXPECT_EQ(dispatch_filter(reg, "message.pre_send", "p"), (FilterOutcome{"p[-1][5a][5b][10]", false}));
}

TEST(HookRegistry, AHandledFilterEndsTheChain) {
    auto reg = std::make_shared<HookRegistry>();
    // The outcome is marked as handled and also changes the payload. The dispatch must return
    // both, so "x" comes back as "x!" with true.
    auto first = std::make_shared<FakeHook>([](const std::string& p) { return FilterOutcome{p + "!", true}; });
    auto later = appending("?");
    reg->register_hook("steering.generate", "a", first, 1, HookKind::Filter);
    reg->register_hook("steering.generate", "b", later, 2, HookKind::Filter);
    EXPECT_EQ(dispatch_filter(reg, "steering.generate", "x"), (FilterOutcome{"x!", true}));
    // The result alone would not show a later filter that ran and had its output dropped, so the
    // call count is checked as well.
    EXPECT_EQ(later->calls(), 0u);
}

TEST(HookRegistry, PointsWithoutHooksOfTheKind) {
    auto reg = std::make_shared<HookRegistry>();
    EXPECT_FALSE(reg->has_enabled_hooks("message.pre_send"));
    EXPECT_EQ(dispatch_filter(reg, "message.pre_send", "same"), (FilterOutcome{"same", false}));
    dispatch_action(reg, "agent.turn", "{}");  // returns at once

    // Only an action on a point the turn filters: the point has a hook, the
    // filter dispatch finds none of its kind.
    auto action = std::make_shared<FakeHook>();
    // Having a hook and having a filter are separate questions: has_enabled_hooks() answers for
    // the point whatever the kind, while dispatch_filter() passes the action by and returns its
    // input unchanged.
    reg->register_hook("message.pre_send", "act", action, 0, HookKind::Action);
    EXPECT_TRUE(reg->has_enabled_hooks("message.pre_send"));
    EXPECT_FALSE(reg->has_enabled_hooks("message.post_receive"));
    EXPECT_EQ(dispatch_filter(reg, "message.pre_send", "same"), (FilterOutcome{"same", false}));
    EXPECT_EQ(action->calls(), 0u);

    // Registration is refused with false, not with an exception. The handler is a usable one here,
    // so only the unknown point name can be the reason; the next line uses a known point with a
    // null handler instead.
    EXPECT_FALSE(reg->register_hook("message.unknown", "x", action, 0, HookKind::Filter));
    EXPECT_FALSE(reg->register_hook("agent.turn", "x", nullptr, 0, HookKind::Action));
    EXPECT_EQ(hook_kind_from_type("filter"), HookKind::Filter);
    // The match is case-sensitive, and a text that does not match becomes an action rather than an
    // error.
    EXPECT_EQ(hook_kind_from_type("Filter"), HookKind::Action);
    EXPECT_EQ(hook_kind_from_type("action"), HookKind::Action);
}

TEST(HookRegistry, EveryActionGetsThePayloadWhateverTheOthersDid) {
    LogCapture logs;
    auto reg = std::make_shared<HookRegistry>();
    auto failing = FakeHook::failing("exit status 1");
    auto ok = std::make_shared<FakeHook>();
    reg->register_hook("tool.post_execute", "bad", failing, 0, HookKind::Action);
    reg->register_hook("tool.post_execute", "good", ok, 1, HookKind::Action);
    // The action that fails has the lower priority number and was registered first. The second one
    // must still be called, and with the original payload.
    dispatch_action(reg, "tool.post_execute", R"({"a":1})");
    EXPECT_EQ(failing->payloads(), std::vector<std::string>{R"({"a":1})"});
    EXPECT_EQ(ok->payloads(), std::vector<std::string>{R"({"a":1})"});
    // Index 0 is "bad", which comes first both by priority and by registration.
    EXPECT_EQ(reg->entries("tool.post_execute")[0].consecutive_failures, 1u);
    EXPECT_NE(logs.text().find("hook action error app=bad hook=tool.post_execute error=\"exit status 1\""),
              std::string::npos)
        << logs.text();
}

TEST(HookRegistry, AFilterPastTheTimeOutIsAbandonedAndTheNextGetsItsInput) {
    LogCapture logs;
    auto reg = std::make_shared<HookRegistry>();
    auto slow = FakeHook::blocking();
    auto next = appending("+");
    reg->register_hook("message.post_receive", "slow", slow, 0, HookKind::Filter);
    reg->register_hook("message.post_receive", "next", next, 1, HookKind::Filter);
    const auto started = Clock::now();
    // The blocked filter yields no output, so "next" receives "given", the input of the filter
    // before it, and the chain ends with "given+".
    auto out = dispatch_filter(reg, "message.post_receive", "given");
    const auto took = Clock::now() - started;
    // The hook is released only after the dispatch has returned, which shows that the dispatch did
    // not wait for the handler to finish.
    slow->release();
    EXPECT_EQ(out, (FilterOutcome{"given+", false}));
    // Only a lower bound is checked, since a busy machine may take longer than the limit.
    EXPECT_GE(took, std::chrono::milliseconds(500));
    EXPECT_EQ(reg->entries("message.post_receive")[0].consecutive_failures, 1u);
    EXPECT_NE(logs.text().find("hook filter timed out (500ms) app=slow hook=message.post_receive"), std::string::npos)
        << logs.text();
}

TEST(HookRegistry, AnActionPastTheTimeOutIsCountedAsAFailure) {
    LogCapture logs;
    auto reg = std::make_shared<HookRegistry>();
    auto slow = FakeHook::blocking();
    reg->register_hook("agent.turn", "slow", slow, 0, HookKind::Action);
    // The failure count is read straight after this call, so the action dispatch has to wait until
    // the time-out is recorded and must not return early.
    dispatch_action(reg, "agent.turn", "{}");
    slow->release();
    EXPECT_EQ(reg->entries("agent.turn")[0].consecutive_failures, 1u);
    EXPECT_NE(logs.text().find("hook action timed out (500ms) app=slow hook=agent.turn"), std::string::npos)
        << logs.text();
}

TEST(HookRegistry, AThrowingHandlerIsAFailureWithItsText) {
    auto reg = std::make_shared<HookRegistry>();
    // The return type has to be spelled out: the body only throws, so the deduced type would be
    // void and would not fit a filter handler.
    auto throws = std::make_shared<FakeHook>(
        [](const std::string&) -> std::expected<FilterOutcome, QappError> { throw std::runtime_error("boom"); });
    reg->register_hook("tool.pre_execute", "t", throws, 0, HookKind::Filter);
    // The exception stays inside the dispatch. The caller gets the payload back unchanged, as
    // after any other failure of a filter.
    EXPECT_EQ(dispatch_filter(reg, "tool.pre_execute", "kept"), (FilterOutcome{"kept", false}));
    EXPECT_EQ(reg->entries("tool.pre_execute")[0].consecutive_failures, 1u);
}

// Outcomes of one hook in a row: 'f' a failure, 's' a success; then whether
// it ends disabled and with which count.
struct FailureCase {
    std::string outcomes;
    bool disabled;
    std::uint32_t failures;
};

TEST(HookRegistry, ThreeFailuresInARowDisable) {
    // In "ffsff" the success sets the count back to 0, so the last two failures reach only 2. In
    // "ffffs" the third failure disables the hook, the fourth is not dispatched, and the success
    // clears the count to 0 but leaves the hook disabled.
    const FailureCase cases[] = {
        {"ff", false, 2},  {"fff", true, 3},    {"ffsff", false, 2}, {"ffffs", true, 0},
        {"sfff", true, 3}, {"fsfsf", false, 1}, {"", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcomes);
        auto reg = std::make_shared<HookRegistry>();
        // The handler holds this flag by reference and the loop below sets it before each
        // dispatch, so one hook can play a whole row of outcomes.
        bool fail = false;
        auto hook =
            std::make_shared<FakeHook>([&fail](const std::string& p) -> std::expected<FilterOutcome, QappError> {
                if (fail) return std::unexpected(QappError::runtime("no"));
                return FilterOutcome{p, false};
            });
        reg->register_hook("message.pre_send", "h", hook, 0, HookKind::Filter);
        for (char o : c.outcomes) {
            fail = o == 'f';
            // A disabled hook is not called; record its outcome directly so
            // a success after disabling shows that it keeps the hook off.
            if (reg->has_enabled_hooks("message.pre_send")) {
                // The outcome goes through a real dispatch here, so the count comes from what the
                // dispatch itself records and not from the test.
                dispatch_filter(reg, "message.pre_send", "{}");
            } else if (o == 's') {
                reg->record_hook_success("message.pre_send", "h");
            }
        }
        auto e = reg->entries("message.pre_send").at(0);
        EXPECT_EQ(e.disabled, c.disabled);
        EXPECT_EQ(e.consecutive_failures, c.failures);
    }
}

TEST(HookRegistry, ADisabledHookRecoversAfterThreeHundredSeconds) {
    LogCapture logs;
    SteppedClock clock;
    // The registry takes its time from the stepped clock, so the cooldown of 300 s passes without
    // any waiting.
    auto reg = std::make_shared<HookRegistry>(clock.fn());
    auto bad = FakeHook::failing("crashed");
    auto other = std::make_shared<FakeHook>();
    reg->register_hook("message.pre_send", "bad", bad, 0, HookKind::Filter);
    // This hook on another point is there to be consulted later, to show that recovery does not
    // depend on asking for the disabled hook's own point.
    reg->register_hook("agent.turn", "other", other, 0, HookKind::Action);
    // Three failing dispatches reach the limit exactly, so the third one disables the hook.
    for (int i = 0; i < 3; ++i) dispatch_filter(reg, "message.pre_send", "{}");
    EXPECT_EQ(bad->calls(), 3u);
    EXPECT_FALSE(reg->has_enabled_hooks("message.pre_send"));
    EXPECT_NE(logs.text().find("hook disabled after 3 consecutive failures (recovery in 5m) app=bad "
                               "hook=message.pre_send"),
              std::string::npos)
        << logs.text();

    dispatch_filter(reg, "message.pre_send", "{}");
    EXPECT_EQ(bad->calls(), 3u);  // skipped while disabled
    // One second short of the cooldown, both ways of asking must still leave the hook out.
    clock.advance(std::chrono::seconds(299));
    EXPECT_FALSE(reg->has_enabled_hooks("message.pre_send"));
    EXPECT_TRUE(reg->check_hook_cooldown("message.pre_send", HookKind::Filter).empty());

    // Any consultation, here of another point, brings it back.
    clock.advance(std::chrono::seconds(1));
    // The clock now stands at exactly 300 s after the hook was disabled, so the limit itself
    // already counts as passed. The single entry returned is the "other" hook; the recovery of
    // "bad" is a side effect of the call.
    EXPECT_EQ(reg->check_hook_cooldown("agent.turn", HookKind::Action).size(), 1u);
    auto e = reg->entries("message.pre_send").at(0);
    EXPECT_FALSE(e.disabled);
    // The count starts again from 0, so the recovered hook needs three new failures in a row
    // before it is disabled again.
    EXPECT_EQ(e.consecutive_failures, 0u);
    EXPECT_FALSE(e.disabled_at.has_value());
    EXPECT_NE(logs.text().find("hook recovered after cooldown app=bad"), std::string::npos) << logs.text();
    dispatch_filter(reg, "message.pre_send", "{}");
    // The hook still fails, but it is called again, which takes the count from 3 to 4.
    EXPECT_EQ(bad->calls(), 4u);
}

// Failures from concurrent dispatches add up under the registry's lock: ten
// threads each failing once disable the hook once.
TEST(HookRegistry, ConcurrentFailuresAddUp) {
    auto reg = std::make_shared<HookRegistry>();
    reg->register_hook("tool.post_execute", "bad", FakeHook::failing("no"), 0, HookKind::Action);
    std::vector<std::thread> threads;
    for (int i = 0; i < 10; ++i) {
        // The failures are recorded directly and the handler is never called, so the threads
        // contend only for the registry. Capturing reg by reference is allowed because the threads
        // are joined before it goes out of scope.
        threads.emplace_back([&] { reg->record_hook_failure("tool.post_execute", "bad"); });
    }
    // All threads must be joined before the entry is read, and a std::thread destroyed while still
    // joinable would end the program.
    for (auto& t : threads) t.join();
    auto e = reg->entries("tool.post_execute").at(0);
    // A lost update would leave fewer than 10. The count also runs on past 3, so a hook that is
    // already disabled still has its failures recorded.
    EXPECT_EQ(e.consecutive_failures, 10u);
    EXPECT_TRUE(e.disabled);
}

}  // namespace
}  // namespace orvo::qapp
