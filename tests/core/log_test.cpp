#include <gtest/gtest.h>

#include "core/log.h"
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
