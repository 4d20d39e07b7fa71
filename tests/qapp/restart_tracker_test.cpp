/*
 * Checks how often a crashed app may be restarted, using a clock the tests move by hand so that
 * hours pass without waiting. Asking for a verdict and recording a restart are separate calls on
 * the trackers, and claim() does both in one. Recorded restarts lengthen the pause and count
 * towards a limit within a window of an hour, and starting the app anew clears both.
 */
#include "qapp/apps/restart_tracker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/log_capture.h"

namespace orvo::qapp::test {
namespace {

using namespace std::chrono_literals;

// A hand-moved monotonic clock.
struct FakeClock {
    MonotonicTime now = MonotonicTime{} + 1000h;
    RestartTrackers::Clock clock() {
        // The closure keeps a pointer to this object, so the clock must outlive the trackers and
        // stay where it is.
        return [this] { return now; };
    }
};

// Turns verdicts into words so that a failed comparison prints something readable.
const char* name(RestartVerdict v) {
    switch (v) {
    case RestartVerdict::Go: return "go";
    case RestartVerdict::NotYet: return "not yet";
    case RestartVerdict::Refused: return "refused";
    case RestartVerdict::Untracked: return "untracked";
    }
    return "?";
}

TEST(RestartTracker, FiveRestartsAnHourWithDoublingPauses) {
    FakeClock t;
    RestartTrackers trackers(t.clock());
    trackers.start("app");
    const MonotonicTime start = t.now;
    // Each row: the moment asked (since the start), the verdict, and
    // whether the restart is then recorded, with the count and pause after it.
    struct Row {
        std::chrono::seconds at;
        RestartVerdict verdict;
        std::uint32_t count = 0;
        std::int64_t backoff = 0;
    };
    // The pause doubles from 20 s and is cut at 300 s where doubling 160 would give 320. It runs
    // from the last restart: after the one at 60 s with a pause of 80 s, 139 s is too early and
    // 140 s is allowed.
    const std::vector<Row> rows = {
        {0s, RestartVerdict::Go, 1, 20},
        {19s, RestartVerdict::NotYet},
        {20s, RestartVerdict::Go, 2, 40},
        {59s, RestartVerdict::NotYet},
        {60s, RestartVerdict::Go, 3, 80},
        {139s, RestartVerdict::NotYet},
        {140s, RestartVerdict::Go, 4, 160},
        {299s, RestartVerdict::NotYet},
        {300s, RestartVerdict::Go, 5, 300},
        // The limit, however long the pause since the fifth restart.
        {601s, RestartVerdict::Refused},
        {3000s, RestartVerdict::Refused},
        {3600s, RestartVerdict::Refused},
    };
    for (const auto& row : rows) {
        t.now = start + row.at;
        SCOPED_TRACE(std::to_string(row.at.count()) + " s");
        ASSERT_STREQ(name(trackers.check("app")), name(row.verdict));
        // check() changes nothing, so rows that are refused or too early leave the count and pause
        // as they were.
        if (row.verdict != RestartVerdict::Go) continue;
        auto after = trackers.record_restart("app");
        ASSERT_TRUE(after);
        EXPECT_EQ(after->count, row.count);
        EXPECT_EQ(after->backoff.count(), row.backoff);
    }
    // A moment past the hour the limit no longer holds, and the next restart
    // opens a new window.
    t.now = start + 3600s + 1ns;
    EXPECT_STREQ(name(trackers.check("app")), "go");
    auto after = trackers.record_restart("app");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->count, 1u);
    EXPECT_EQ(after->backoff, 20s);
    EXPECT_EQ(after->window_start, t.now);
}

TEST(RestartTracker, PauseStaysAtItsCeilingWithinAWindow) {
    MonotonicTime now{};
    auto tracker = RestartTracker::started_at(now);
    // Recording does not ask for a verdict, so eight restarts a second apart are all counted,
    // beyond the limit of five, and the pause stays at 300 s.
    for (int i = 0; i < 8; ++i) tracker.record_restart(now += 1s);
    EXPECT_EQ(tracker.backoff, 300s);
    EXPECT_EQ(tracker.count, 8u);
}

TEST(RestartTracker, ClockGoingBackCountsAsNoTimePassed) {
    MonotonicTime now = MonotonicTime{} + 10h;
    auto tracker = RestartTracker::started_at(now);
    tracker.record_restart(now);
    // The time asked about lies an hour before the restart. It has to count as zero elapsed, which
    // is less than the 20 s pause.
    EXPECT_STREQ(name(tracker.check(now - 1h)), "not yet");
}

TEST(RestartTrackers, UnknownAppsAreNeverRestartedAndStartingAgainResets) {
    FakeClock t;
    RestartTrackers trackers(t.clock());
    EXPECT_STREQ(name(trackers.check("none")), "untracked");
    EXPECT_STREQ(name(trackers.claim("none")), "untracked");
    EXPECT_FALSE(trackers.record_restart("none"));

    trackers.start("app");
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(name(trackers.claim("app")), "go");
        // One second more than the longest pause, so the pause can't block a claim. Five rounds
        // take 1505 s, well inside the hour, which leaves the limit as the reason for the refusal.
        t.now += 301s;
    }
    EXPECT_STREQ(name(trackers.claim("app")), "refused");
    EXPECT_EQ(trackers.tracker("app")->count, 5u);
    trackers.start("app");
    EXPECT_STREQ(name(trackers.claim("app")), "go");
    EXPECT_EQ(trackers.tracker("app")->count, 1u);
    trackers.remove("app");
    EXPECT_STREQ(name(trackers.check("app")), "untracked");
}

TEST(RestartTrackers, LogsTheRefusalAndEachRecordedRestart) {
    orvo::test::LogCapture logs;
    FakeClock t;
    RestartTrackers trackers(t.clock());
    trackers.start("com.example.app");
    for (int i = 0; i < 5; ++i) {
        // claim() records the restart itself when the verdict is go, so the log lines appear
        // without a call to record_restart().
        trackers.claim("com.example.app");
        t.now += 400s;
    }
    trackers.claim("com.example.app");
    const std::string text = logs.text();
    EXPECT_NE(text.find("recorded restart app=com.example.app count=1 backoff_secs=20"), std::string::npos) << text;
    EXPECT_NE(text.find("recorded restart app=com.example.app count=5 backoff_secs=300"), std::string::npos) << text;
    EXPECT_NE(text.find("restart limit exceeded (5/hour) app=com.example.app"), std::string::npos) << text;
}

}  // namespace
}  // namespace orvo::qapp::test
