// The plugin accounts' refresher over a real database with the scripted
// demo plugin: an account its status command reports signed out is flagged
// and announced exactly once, with the notification row and the
// "notification_created" event; signed in again, both flags clear. The
// profiles of an agent that no longer exists are removed, never probed.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

#include "db/artifact_queries.h"
#include "db/profile_queries.h"
#include "plugin_routes_fixture.h"
#include "server/plugins/plugin_accounts.h"
#include "server/plugins/plugin_token_refresher.h"
#include "server/runs/event_hub.h"
#include "support/eventually.h"

namespace orvo::server::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orvo::test::demo_log_lines;
using namespace std::chrono_literals;

// Every test starts with one living agent and one recorded account whose folder exists, and steers
// the plugin's answers through status.json in its folder.
class PluginTokenRefresherTest : public PluginRoutesTest {
protected:
    void SetUp() override {
        PluginRoutesTest::SetUp();
        if (HasFatalFailure()) return;
        folder_ = orvo::test::install_demo_plugin(user_dir());
        auto dir = plugin_profile_dir(home_, "a1", "demo", "Me@x.io");
        ASSERT_TRUE(dir);
        profile_ = *dir;
        fs::create_directories(profile_);
        // Without this row the refresher would take the account for that of a deleted agent and
        // remove it instead of probing it.
        add_agent("a1");
        ASSERT_TRUE(db::add_plugin_account_profile(*store_, "a1:demo:Me@x.io", "a1", "demo", "Me@x.io", profile_.string()));
    }
    void add_agent(const std::string& id) {
        // The first parameter serves as both id and name.
        sql("INSERT INTO agents (id, kind, name, description, agent_md, frontmatter) VALUES (?1, 'user', ?1, '', '', '{}')",
            {id});
    }
    // Returns needs_reauth and reauth_notified. A failed query and a missing row also read as two
    // false flags, so a pair of false alone does not prove that the account exists.
    std::pair<bool, bool> flags() {
        auto p = db::find_plugin_account_profile(*store_, "a1", "demo", std::string_view("Me@x.io"));
        // The outer check covers a failed query, the inner one an account that was not found.
        return p && *p ? std::pair{(*p)->needs_reauth, (*p)->reauth_notified} : std::pair{false, false};
    }
    // Drains the receiver until 50 ms pass without an event, so it returns every title queued
    // since the last call. It is called after run_pass() has returned, when the events are already
    // waiting.
    std::vector<std::string> notification_events(HubReceiver& rx) {
        std::vector<std::string> titles;
        while (true) {
            auto item = rx.recv_for(50ms);
            auto* event = std::get_if<HubEventPtr>(&item);
            if (!event) break;
            if ((*event)->type != "notification_created") continue;
            titles.push_back(json::parse(shared_hub_frame(**event)->c_str())["data"]["title"]);
        }
        return titles;
    }

    fs::path folder_;
    fs::path profile_;
};

TEST_F(PluginTokenRefresherTest, ASignedOutAccountIsAnnouncedOnceAndClearedWhenSignedInAgain) {
    auto hub = std::make_shared<EventHub>();
    auto rx = hub->subscribe();
    auto user = db::ensure_local_user(*store_);
    ASSERT_TRUE(user);
    PluginTokenRefresher refresher({store_, plugins_, hub, *user});
    // The scripted status command answers with this file's content, here for both passes below.
    std::ofstream(folder_ / "status.json") << R"({"authenticated":false})";

    refresher.run_pass();
    EXPECT_EQ(flags(), (std::pair{true, true}));
    // The account is still signed out, but reauth_notified is already set, so this pass must not
    // announce it again.
    refresher.run_pass();
    EXPECT_EQ(notification_events(rx), std::vector<std::string>{"Reconnect Me@x.io"});
    EXPECT_EQ(count("SELECT COUNT(*) FROM notifications WHERE title = 'Reconnect Me@x.io' AND type = 'warning' AND "
                    "body = 'Me@x.io''s connection to demo expired. Reconnect it in the agent''s Connected Accounts.' "
                    "AND action_url = '/a1/settings/accounts' AND agent_id = 'a1'"),
              1);
    // The refresh and status commands ran for the account, with its folder.
    EXPECT_EQ(demo_log_lines(folder_, "call: "),
              (std::vector<std::string>{"auth refresh", "auth status", "auth refresh", "auth status"}));
    for (const auto& v : demo_log_lines(folder_, "value: DEMO_PROFILE=")) EXPECT_EQ(v, profile_.string());

    // Without the file the scripted status command reports the account as signed in.
    fs::remove(folder_ / "status.json");
    refresher.run_pass();
    // Clearing reauth_notified as well lets a later sign-out be announced afresh.
    EXPECT_EQ(flags(), (std::pair{false, false}));
    // The recovery itself is silent. The earlier drain emptied the receiver, so only this pass
    // could have added an event.
    EXPECT_TRUE(notification_events(rx).empty());
}

TEST_F(PluginTokenRefresherTest, TheProfilesOfADeletedAgentAreRemovedWithoutAProbe) {
    auto gone = plugin_profile_dir(home_, "gone", "demo", "Old@x.io");
    ASSERT_TRUE(gone);
    fs::create_directories(*gone);
    // A file inside means that removing the folder has to take its contents along.
    std::ofstream(*gone / "token") << "t";
    // The agents table has no row "gone", which is what marks this account as left over.
    ASSERT_TRUE(db::add_plugin_account_profile(*store_, "gone:demo:Old@x.io", "gone", "demo", "Old@x.io", gone->string()));
    auto hub = std::make_shared<EventHub>();
    auto rx = hub->subscribe();
    auto user = db::ensure_local_user(*store_);
    ASSERT_TRUE(user);
    std::ofstream(folder_ / "status.json") << R"({"authenticated":false})";
    PluginTokenRefresher refresher({store_, plugins_, hub, *user});

    refresher.run_pass();
    EXPECT_EQ(count("SELECT COUNT(*) FROM plugin_account_profiles WHERE agent_id = 'gone'"), 0);
    EXPECT_FALSE(fs::exists(*gone));
    // Only the living agent's account was probed and announced.
    EXPECT_EQ(demo_log_lines(folder_, "call: "), (std::vector<std::string>{"auth refresh", "auth status"}));
    EXPECT_EQ(notification_events(rx), std::vector<std::string>{"Reconnect Me@x.io"});
    EXPECT_EQ(count("SELECT COUNT(*) FROM notifications WHERE agent_id = 'gone'"), 0);
    EXPECT_EQ(flags(), (std::pair{true, true}));
    EXPECT_TRUE(fs::exists(profile_));
}

TEST_F(PluginTokenRefresherTest, TheTaskRunsAPassAtOnceAndStops) {
    std::ofstream(folder_ / "status.json") << R"({"authenticated":false})";
    // With an hour between passes, a flag set within the wait can only come from the pass made at
    // the start. The hub is null here, and the account is still marked as notified.
    PluginTokenRefresher refresher({store_, plugins_, nullptr, "local-user"}, 1h);
    refresher.start();
    EXPECT_TRUE(orvo::test::eventually([&] { return flags().second; }));
    refresher.stop();
}

}  // namespace
}  // namespace orvo::server::test
