/*
 * These tests pin down the logging code from the text of a single line up to process exit: field
 * quoting, the per-target filter, rotation by size, the throttle, and a task that is still logging
 * during exit. Logging is set up for the whole process through init_logging, so the tests that
 * point it at a temporary folder switch it back to the console before that folder goes out of
 * scope. Lines are read back from disk only after flush_logs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "core/log.h"
#include "core/log_throttle.h"
#include "core/runtime.h"
#include "support/temp_dir.h"

namespace core = orvo::core;

TEST(Log, FieldsFollowTheMessageAndAreQuotedWhenNeeded) {
    struct Case {
        core::LogField field;
        std::string expect;
    };
    // Quotes appear once a bare value would be ambiguous: when it is empty or holds a space, an
    // equals sign, a quote or a newline. Inside them the quote and the newline are escaped, so a
    // record stays on one line.
    std::vector<Case> cases = {
        {{"version", 12}, "msg version=12"},
        {{"ok", true}, "msg ok=true"},
        {{"name", "plain"}, "msg name=plain"},
        {{"name", "two words"}, "msg name=\"two words\""},
        {{"name", ""}, "msg name=\"\""},
        {{"name", "a\"b\nc"}, "msg name=\"a\\\"b\\nc\""},
        {{"k", "x=y"}, "msg k=\"x=y\""},
    };
    for (const auto& c : cases) EXPECT_EQ(core::format_log_line("msg", {c.field}), c.expect);
}

TEST(Log, FilterAppliesPerTargetAndWritesTheFile) {
    orvo::test::TempDir dir;
    // The bare "warn" is the level for targets no other entry matches; "orvo_db=debug" lowers it
    // for that target and those below it, such as orvo_db::migrate.
    core::init_logging({.dir = dir.path(), .filter = "warn,orvo_db=debug", .console = false});
    core::Logger db("orvo_db::migrate");
    core::Logger other("orvo_server::scheduler");
    // Shares its first letters with orvo_db but is a different target, so matching has to stop at
    // a "::" boundary and this one stays at warn.
    core::Logger prefix_only("orvo_dbx");
    EXPECT_TRUE(db.enabled(core::LogLevel::Debug));
    EXPECT_FALSE(other.enabled(core::LogLevel::Info));
    EXPECT_FALSE(prefix_only.enabled(core::LogLevel::Info));
    db.debug("applied migration", {{"version", 3}});
    other.info("hidden");
    other.warn("tick late", {{"ms", 1200}});
    core::flush_logs();
    auto text = orvo::test::read_file(dir / "orvo.log");
    EXPECT_NE(text.find("orvo_db::migrate: applied migration version=3"), std::string::npos);
    EXPECT_NE(text.find("orvo_server::scheduler: tick late ms=1200"), std::string::npos);
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    core::init_logging({.dir = {}, .filter = "info", .console = true});
}

TEST(Log, FileRotatesBySizeAndKeepsAFewOlderFiles) {
    namespace fs = std::filesystem;
    orvo::test::TempDir dir;
    // A file left by an earlier run, already past the limit: the first line
    // of this run moves it aside.
    std::string earlier(6000, 'e');
    earlier += "\n";
    dir.write("orvo.log", earlier);
    // With max_files = 2 the older files are orvo.1.log and orvo.2.log, kept beside the current
    // orvo.log. The 6001 bytes already there exceed 4096.
    core::init_logging({.dir = dir.path(), .filter = "info", .console = false, .max_file_bytes = 4096, .max_files = 2});
    core::Logger log("orvo_test::rotation");
    log.info("first of this run");
    core::flush_logs();
    EXPECT_EQ(orvo::test::read_file(dir / "orvo.1.log"), earlier);
    EXPECT_NE(orvo::test::read_file(dir / "orvo.log").find("first of this run"), std::string::npos);

    // The padding alone comes to 400 * 60 = 24000 bytes, more than three files of 4096 can hold.
    // So the 6001-byte file must have been pushed out by the end, or one of the size checks below
    // would fail.
    for (int i = 0; i < 400; ++i) log.info("line of this run", {{"n", i}, {"pad", std::string(60, 'p')}});
    core::flush_logs();
    core::init_logging({.dir = {}, .filter = "info", .console = true});
    EXPECT_LE(fs::file_size(dir / "orvo.log"), 4096u);
    EXPECT_LE(fs::file_size(dir / "orvo.1.log"), 4096u);
    EXPECT_LE(fs::file_size(dir / "orvo.2.log"), 4096u);
    EXPECT_FALSE(fs::exists(dir / "orvo.3.log"));
    // The newest line is in orvo.log; every kept file holds whole lines.
    auto current = orvo::test::read_file(dir / "orvo.log");
    // The space after 399 is the separator before the pad field, so this also checks that fields
    // keep their order.
    EXPECT_NE(current.find("line of this run n=399 "), std::string::npos) << current;
    for (const char* name : {"orvo.log", "orvo.1.log", "orvo.2.log"}) {
        auto text = orvo::test::read_file(dir / name);
        // Must be an ASSERT: back() on an empty string is undefined.
        ASSERT_FALSE(text.empty()) << name;
        EXPECT_EQ(text.back(), '\n') << name;
        EXPECT_TRUE(text.starts_with("20")) << name << " begins inside a line";
    }
}

TEST(LogThrottle, OneLinePerIntervalCountingTheOnesLeftOut) {
    using namespace std::chrono_literals;
    core::LogThrottle throttle(10s);
    // Time is passed in to admit, so the steps need no sleeping.
    const auto t0 = core::LogThrottle::Clock::time_point{} + 1000s;
    struct Step {
        std::chrono::milliseconds at;
        std::optional<std::uint64_t> written;  // nothing: left out
    };
    const Step steps[] = {
        {0ms, 0},              // the first event is written
        {1ms, std::nullopt},   {5000ms, std::nullopt}, {9999ms, std::nullopt},
        {10000ms, 3},          // the interval after the last line has passed
        {10001ms, std::nullopt},
        {30000ms, 1},          {40000ms, 0},
    };
    // The steps share one throttle and must run in order. The value returned is the number of
    // events dropped since the last written line: 3 at 10000 ms for those at 1, 5000 and 9999,
    // then 1 at 30000 ms for the one at 10001. At 40000 ms exactly one interval has passed, which
    // is enough, and nothing was dropped.
    for (const auto& s : steps) EXPECT_EQ(throttle.admit(t0 + s.at), s.written) << s.at.count() << " ms";
}

// Pool tasks outlive static objects: a task that logs while the process
// exits must not reach a destroyed logger (in the address-sanitizer build
// the use after free ends the child with an error instead of status 0).
TEST(Log, ATaskMayLogWhileTheProcessExits) {
    // This style runs the test binary afresh for the child instead of continuing from a bare fork,
    // which would copy only the calling thread and could leave locks held by pool threads stuck.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static const core::Logger log("orvo_test::logging_while_exiting");
            core::init_logging({.dir = {}, .filter = "info", .console = false});
            static std::atomic<bool> logging{false};
            core::spawn([] {
                // Never ends, so the task is certain to be logging while std::exit destroys static
                // objects.
                for (;;) {
                    log.info("still running", {{"field", "value"}});
                    // Set only after a log call has returned, so the exit below cannot begin
                    // before the logger has been in use.
                    logging = true;
                }
            });
            while (!logging) std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
