/*
 * Runs a live plugin watcher over real folders in a temporary directory and checks what it
 * reports. The fixture moves finished plugins into the user folder, while the watcher's callback
 * appends "slug action" strings to a locked list that the test body polls. The second test puts a
 * hook registry behind the watcher, so that a reported change and the registry's contents are
 * checked together.
 */
#include "qapp/plugins/plugin_watcher.h"

#include <gtest/gtest.h>

#include <mutex>

#include "plugin_fixture.h"
#include "qapp/plugins/plugins_startup.h"
#include "support/eventually.h"

namespace orvo::qapp {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class PluginWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(tmp / "user");
        fs::create_directories(tmp / "installed");
    }
    // A plugin made outside the watched folders and moved in whole.
    void move_in(const std::string& slug, const std::string& hooks = "[]") {
        tmp.write("staging/" + slug + "/plugin.json",
                  test_plugins::manifest(slug, "1.0.0", R"(,"capabilities":{"hooks":)" + hooks + "}"));
        test_plugins::write_exe(tmp, "staging/" + slug + "/" + slug, "#!/bin/sh\necho \"$(cat)+" + slug + "\"\n");
        // The rename makes the finished plugin appear in one step, so the watcher can't meet a
        // manifest whose executable is still to be written.
        fs::rename(tmp / "staging" / slug, tmp / "user" / slug);
    }
    std::vector<std::string> seen() {
        // Copied under the lock note() takes, since a change may be reported while the test body
        // is reading.
        std::lock_guard lk(mu);
        return changes;
    }
    bool saw(const std::string& what) {
        return test::eventually([&] {
            auto s = seen();
            return std::find(s.begin(), s.end(), what) != s.end();
        }, 10s);
    }
    void note(const std::string& slug, const char* action) {
        std::lock_guard lk(mu);
        changes.push_back(slug + " " + action);
    }

    test::TempDir tmp;
    PluginStoreHandle store = std::make_shared<PluginStore>(tmp / "user", tmp / "installed", tmp / "data");
    std::mutex mu;
    std::vector<std::string> changes;
};

TEST_F(PluginWatcherTest, ReportsPluginsMovedInAndTakenOut) {
    move_in("present");
    auto w = PluginWatcher::start(store, [&](const PluginChange& c) {
        note(c.slug, plugin_change_action(c.kind));
        if (c.kind == PluginChange::Kind::Removed) EXPECT_FALSE(c.path);
        else EXPECT_TRUE(c.path);
    });
    move_in("a");
    // A second plugin inside the re-scan interval is still reported.
    move_in("b");
    EXPECT_TRUE(saw("a added"));
    EXPECT_TRUE(saw("b added"));
    fs::remove_all(tmp / "user" / "a");
    EXPECT_TRUE(saw("a removed"));
    w->stop();
    const auto all = seen();
    // This plugin was there before the watcher started, so it is part of the starting state and
    // must not be announced.
    EXPECT_EQ(std::count(all.begin(), all.end(), "present added"), 0);
}

TEST_F(PluginWatcherTest, HooksFollowThePluginsOnDisk) {
    auto registry = std::make_shared<HookRegistry>();
    auto w = start_plugin_watcher(store, registry, [&](const std::string& slug, const char* action) { note(slug, action); });
    move_in("early", R"([{"hook":"message.pre_send","hookType":"filter","priority":5,"command":"x"}])");
    ASSERT_TRUE(saw("early added"));
    // Read once, without polling: the hooks must be registered by the time the change is reported.
    ASSERT_TRUE(registry->has_enabled_hooks("message.pre_send"));
    fs::remove_all(tmp / "user" / "early");
    ASSERT_TRUE(saw("early removed"));
    EXPECT_FALSE(registry->has_enabled_hooks("message.pre_send"));
    w->stop();
}

}  // namespace
}  // namespace orvo::qapp
