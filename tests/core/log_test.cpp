#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "core/log.h"
#include "core/runtime.h"
#include "support/temp_dir.h"

namespace core = orvo::core;

TEST(Log, FieldsFollowTheMessageAndAreQuotedWhenNeeded) {
    struct Case {
        core::LogField field;
        std::string expect;
    };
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
    core::init_logging({.dir = dir.path(), .filter = "warn,orvo_db=debug", .console = false});
    core::Logger db("orvo_db::migrate");
    core::Logger other("orvo_server::scheduler");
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

// Pool tasks outlive static objects: a task that logs while the process
// exits must not reach a destroyed logger (in the address-sanitizer build
// the use after free ends the child with an error instead of status 0).
TEST(Log, ATaskMayLogWhileTheProcessExits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static const core::Logger log("orvo_test::logging_while_exiting");
            core::init_logging({.dir = {}, .filter = "info", .console = false});
            static std::atomic<bool> logging{false};
            core::spawn([] {
                for (;;) {
                    log.info("still running", {{"field", "value"}});
                    logging = true;
                }
            });
            while (!logging) std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
