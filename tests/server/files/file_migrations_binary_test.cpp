// The real program on a data directory in an old layout: at start the
// user's skills and tools are copied into user/, installed packages are
// unpacked beside themselves, and an owner-less agent task becomes its
// agent's schedule binding, before anything is served.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "db/agent_queries.h"
#include "db/agent_workflow_queries.h"
#include "db/cron_queries.h"
#include "db/store.h"
#include "support/orvo_process.h"
#include "support/qapp_packages.h"

namespace orvo::server::test {
namespace {

namespace fs = std::filesystem;
using orvo::test::read_file;

// Takes a home folder that the program made itself, turns it back into an older layout by hand,
// and checks what the next start makes of it. The program runs twice on the same folder, and the
// database is opened directly only while it is stopped. After the restart the log and the files
// are checked while the program runs, and the database rows after the second stop.
TEST(FileMigrationsBinary, APreparedDataFolderIsMigratedAtStart) {
    orvo::test::OrvoProcess orvo({.env = {{"TZ", "UTC"}}});
    ASSERT_TRUE(orvo.running()) << orvo.error();
    ASSERT_TRUE(orvo.stop());
    const fs::path data = orvo.home();
    // The first start wrote its markers; this folder is from before them.
    fs::remove(data / ".migrated-v2");
    // Both markers go, and the checks after the restart expect both to be written again.
    fs::remove(data / ".migrated-v3");
    fs::create_directories(data / "skills" / "notes");
    orvo::test::write_bytes(data / "skills" / "notes" / "SKILL.md", "notes");
    fs::create_directories(orvo.home() / "mytools" / "t1");
    fs::create_directories(data / "tools");
    // The relative target counts from the folder holding the link. From tools/ it reaches
    // mytools/t1, but the same text under user/tools/ would point to user/mytools/t1, which does
    // not exist, so copying the link unchanged would leave it dangling.
    fs::create_directory_symlink("../mytools/t1", data / "tools" / "t1");
    const fs::path pkg = data / "orvo" / "skills" / "team" / "n";
    fs::create_directories(pkg);
    orvo::test::write_bytes(pkg / "1.0.0.qapp", orvo::test::make_envelope(
                                                    orvo::test::make_tar_gz({{.name = "SKILL.md", .data = "packaged"}}),
                                                    orvo::test::TestSigner::build_key("qapp-envelope")));
    {
        // The inner block closes this store before the program opens the same database again.
        auto store = db::open_store((data / "data" / "orvo.db").string());
        ASSERT_TRUE(store);
        ASSERT_TRUE(
            db::create_agent(**store, "r1", std::nullopt, "Research Agent", "", "", "{}", std::nullopt, std::nullopt));
        // No agent is given here. The job is expected to end up with r1 under the name "daily",
        // the part of "research-daily" after the dash.
        ASSERT_TRUE(db::create_cron_job(**store, {.name = "research-daily",
                                                  .schedule = "daily at 9:00",
                                                  .command = "",
                                                  .task_type = "agent",
                                                  .message = "Summarise the news."}));
    }

    ASSERT_TRUE(orvo.restart()) << orvo.error();
    const std::string log = read_file(orvo.home() / "logs" / "orvo.log");
    EXPECT_NE(log.find("migrated orphaned crons into agent workflows agent=\"Research Agent\" converted=1"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("migrated skills to user/skills/ count=1"), std::string::npos) << log;
    EXPECT_NE(log.find("extracted .qapp archives count=1"), std::string::npos) << log;
    EXPECT_EQ(read_file(data / "user" / "skills" / "notes" / "SKILL.md"), "notes");
    EXPECT_TRUE(fs::is_symlink(data / "user" / "tools" / "t1"));
    // Compares the files both paths lead to, so the link has to resolve from its new place.
    EXPECT_TRUE(fs::equivalent(data / "user" / "tools" / "t1", orvo.home() / "mytools" / "t1"));
    EXPECT_EQ(read_file(pkg / "1.0.0" / "SKILL.md"), "packaged");
    EXPECT_EQ(read_file(data / ".migrated-v2"), "migrated");
    EXPECT_EQ(read_file(data / ".migrated-v3"), "migrated");
    EXPECT_EQ(read_file(data / ".bundled-0.12.14"), "no-resources");

    ASSERT_TRUE(orvo.stop());
    auto store = db::open_store((data / "data" / "orvo.db").string());
    ASSERT_TRUE(store);
    EXPECT_EQ(db::get_cron_job_by_name(**store, "research-daily").value(), std::nullopt);
    const auto bindings = db::list_agent_workflows(**store, "r1").value();
    ASSERT_EQ(bindings.size(), 1u);
    EXPECT_EQ(bindings[0].binding_name, "daily");
    // "daily at 9:00" as seven fields: second 0, minute 0, hour 9, and the other four
    // unrestricted.
    EXPECT_EQ(bindings[0].trigger_config, "0 0 9 * * * *");
}

}  // namespace
}  // namespace orvo::server::test
