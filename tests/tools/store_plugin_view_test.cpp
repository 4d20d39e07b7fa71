/*
 * Checks which plugin-provided skills get loaded, using real plugin folders, a migrated database
 * and the real plugin store. The fixture lays out three plugins that differ in one respect each:
 * one is ready, one needs a sign-in, and one is switched off in the registry. The first test asks
 * the view directly about readiness, the enabled flag and versions; the others go through start-up
 * and look at the resulting skill names. Readiness comes from the plugin store, the enabled flag
 * from the database.
 */
#include "tools/skills/store_plugin_view.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

#include "db/plugin_queries.h"
#include "db/statement.h"
#include "db/store.h"
#include "qapp/package/package_files.h"
#include "qapp/plugins/plugin_store.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"
#include "tools/skills/loader.h"
#include "tools/skills/plugin_view.h"
#include "tools/skills/skills_startup.h"
#include "tools/skills/watcher.h"

namespace orvo::tools {
namespace {
namespace fs = std::filesystem;

// A flat user plugin `slug` (description "About <slug>") bringing the skill
// "<slug>-skill"; `extra` is spliced into its manifest.
void add_plugin(const test::TempDir& tmp, const std::string& slug, const std::string& extra = "") {
    const std::string dir = "user/plugins/" + slug + "/";
    // The manifest names the platform the test runs on, so the binary written below is the one
    // that applies. The extra text goes in just before the closing brace and must therefore start
    // with a comma.
    tmp.write(dir + "plugin.json",
              R"({"id":"p-)" + slug + R"(","slug":")" + slug + R"(","name":")" + slug +
                  R"(","version":"1.4.0","description":"About )" + slug + R"(","platforms":{")" +
                  std::string(qapp::current_platform_key()) + R"(":{"binaryName":")" + slug +
                  R"(","sha256":"","signature":"","size":0,"downloadUrl":""}})" + extra + "}");
    // The file name equals binaryName in the manifest, and the mode change below makes it
    // executable.
    const auto exe = tmp.write(dir + slug, "#!/bin/sh\nexit 0\n");
    ::chmod(exe.c_str(), 0755);
    tmp.write(dir + "skills/" + slug + "-skill/SKILL.md",
              "---\nname: " + slug + "-skill\ndescription: From " + slug + "\n---\nSteps.\n");
}

// Sorted, so the result does not depend on the loader's order.
std::vector<std::string> names(const SkillLoader& loader) {
    std::vector<std::string> out;
    for (const auto& s : loader.list(std::nullopt)) out.push_back(s.name);
    std::sort(out.begin(), out.end());
    return out;
}

bool has(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

struct StorePluginViewTest : ::testing::Test {
    void SetUp() override {
        // The migrated copy has to be in place before the store opens it.
        test::copy_migrated_db(tmp / "orvo.db");
        auto opened = db::open_store((tmp / "orvo.db").string());
        ASSERT_TRUE(opened);
        db = *opened;
        add_plugin(tmp, "plain");
        // The auth block is what sets this plugin apart: it is not ready until a sign-in is known.
        add_plugin(tmp, "mailer", R"(,"auth":{"type":"oauth","commands":{"login":"login","status":"status"}})");
        add_plugin(tmp, "switched-off");
        ASSERT_TRUE(db::upsert_installed_plugin(*db, "switched-off", "Off", "1.4.0", "", "", "", "verified"));
        auto conn = db->get_conn();
        ASSERT_TRUE(conn);
        // The row is inserted first and then switched off by SQL. It is the single row the fixture
        // adds, so "plain" has no enabled flag at all.
        ASSERT_TRUE((*conn)->exec_batch("UPDATE plugin_registry SET is_enabled = 0 WHERE slug = 'switched-off'"));
    }
    test::TempDir tmp;
    std::shared_ptr<db::Store> db;
    // Built from tmp, so it must stay declared after it.
    std::shared_ptr<qapp::PluginStore> plugins =
        std::make_shared<qapp::PluginStore>(tmp / "user/plugins", tmp / "orvo/plugins", tmp.path());
};

TEST_F(StorePluginViewTest, AnswersFromTheStoreAndTheRegistry) {
    auto view = make_store_plugin_view(plugins, db);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->user_plugins_dir(), tmp / "user/plugins");
    EXPECT_EQ(view->plugins_dir(), tmp / "orvo/plugins");
    EXPECT_TRUE(view->plugin_is_ready("plain"));
    EXPECT_FALSE(view->plugin_is_ready("mailer"));
    EXPECT_FALSE(view->plugin_is_ready("absent"));
    // Three answers are possible: false for a disabled row, and no value for a plugin the registry
    // does not know, which is different from disabled.
    EXPECT_EQ(view->plugin_enabled("switched-off"), std::optional<bool>(false));
    EXPECT_EQ(view->plugin_enabled("plain"), std::nullopt);
    // The manifest says 1.4.0, which satisfies ^1 but not >=2.
    EXPECT_EQ(view->find_plugin_version_in_dir(tmp / "user/plugins", "plain", "^1"), tmp / "user/plugins/plain");
    EXPECT_EQ(view->find_plugin_version_in_dir(tmp / "user/plugins", "plain", ">=2"), std::nullopt);
    EXPECT_EQ(view->find_plugin_version_in_dir(tmp / "orvo/plugins", "plain", "*"), std::nullopt);
    EXPECT_EQ(view->find_plugin_in_dir(tmp / "user/plugins", "plain"), std::optional<std::string>("About plain"));
    // A parent-folder name is not accepted as a plugin slug.
    EXPECT_EQ(view->find_plugin_in_dir(tmp / "user/plugins", ".."), std::nullopt);
    // Without a plugin store there is no view, even though a database is given.
    EXPECT_FALSE(make_store_plugin_view(nullptr, db));
}

TEST_F(StorePluginViewTest, StartUpLoadsTheSkillsOfReadyEnabledPluginsAndASignInBringsTheRest) {
    auto skills = start_skills(tmp.path(), db, plugins);
    ASSERT_TRUE(skills.loader);
    auto loaded = names(*skills.loader);
    EXPECT_TRUE(has(loaded, "plain-skill"));
    EXPECT_FALSE(has(loaded, "mailer-skill"));
    EXPECT_FALSE(has(loaded, "switched-off-skill"));

    // The answer alone does not change the names already taken; the reload asks again and picks up
    // mailer-skill. The switched-off plugin stays out, since a sign-in does not touch its registry
    // flag.
    plugins->set_auth_answer("mailer", {.signed_in = true});
    skills.loader->reload();
    loaded = names(*skills.loader);
    EXPECT_TRUE(has(loaded, "mailer-skill"));
    EXPECT_FALSE(has(loaded, "switched-off-skill"));
    // The watcher may be null. Stopping it here ends its work before the fixture removes what it
    // watches.
    if (skills.watcher) skills.watcher->stop();
}

TEST_F(StorePluginViewTest, WithoutAPluginStoreNoPluginSkillLoads) {
    // The plugin folders are on disk as before, but start-up gets no store to judge them with, so
    // even the ready plugin brings nothing.
    auto skills = start_skills(tmp.path(), db);
    EXPECT_FALSE(has(names(*skills.loader), "plain-skill"));
    if (skills.watcher) skills.watcher->stop();
}

}  // namespace
}  // namespace orvo::tools
