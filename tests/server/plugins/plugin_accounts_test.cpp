// A plugin's sign-in state over the real routes with the scripted demo
// plugin: its status command run on each request, signing out through its
// logout command, its recorded diagnostics, and the accounts of a
// multi-account plugin listed and disconnected with their profile folders.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "db/artifact_queries.h"
#include "plugin_routes_fixture.h"
#include "server/plugins/plugin_accounts.h"

namespace orvo::server::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orvo::test::demo_log_lines;

// Installs the demo plugin in the user folder before the routes start. Tests steer the plugin by
// writing files into folder_, and read back from its log there which commands it was run with.
class PluginAccountsTest : public PluginRoutesTest {
protected:
    void SetUp() override {
        PluginRoutesTest::SetUp();
        if (HasFatalFailure()) return;
        folder_ = orvo::test::install_demo_plugin(user_dir());
    }
    // An account is both a folder with a file in it and a database row, so a disconnect has
    // something to remove in each place. The row's id joins agent, plugin and label, as in
    // a1:demo:zeta. A failed assertion leaves only this helper, not the calling test.
    void add_account(const std::string& agent, const std::string& label) {
        auto dir = plugin_profile_dir(home_, agent, "demo", label);
        ASSERT_TRUE(dir);
        fs::create_directories(*dir);
        std::ofstream(*dir / "token") << "t";
        ASSERT_TRUE(db::add_plugin_account_profile(*store_, agent + ":demo:" + label, agent, "demo", label,
                                                   dir->string()));
    }
    // The agent id goes into the query as it is, so it may hold only characters that need no URL
    // encoding.
    std::vector<json> accounts(const std::string& agent) {
        const json got = ok_json(get("/plugins/demo/accounts?agentId=" + agent));
        return got["accounts"].get<std::vector<json>>();
    }

    fs::path folder_;
};

TEST_F(PluginAccountsTest, TheStatusCommandDecidesOnEveryRequest) {
    start();
    EXPECT_EQ(ok_json(get("/plugins/demo/auth/status")), json({{"authenticated", true}}));
    // The plugin's next status run reports this file's content, which changes the answer without a
    // restart.
    std::ofstream(folder_ / "status.json") << R"({"authenticated":false})";
    EXPECT_EQ(ok_json(get("/plugins/demo/auth/status")), json({{"authenticated", false}}));
    // The store remembers the latest answer, but the two runs in the log below show that the route
    // did not answer the second request from that memory.
    EXPECT_EQ(plugins_->cached_auth("demo", std::chrono::steady_clock::now()), false);
    EXPECT_EQ(demo_log_lines(folder_, "call: "), (std::vector<std::string>{"auth status", "auth status"}));
    EXPECT_EQ(get("/plugins/nope/auth/status").status, 404);
}

TEST_F(PluginAccountsTest, SigningOutRunsTheLogoutCommandAndProbesAgain) {
    start();
    EXPECT_EQ(ok_json(post("/plugins/demo/auth/logout", "")), json({{"success", true}}));
    // The order matters: a probe made before the logout would record the state that the logout is
    // about to end.
    EXPECT_EQ(demo_log_lines(folder_, "call: "), (std::vector<std::string>{"auth logout", "auth status"}));

    // The file's presence is enough to make the demo's logout fail; its content is empty.
    std::ofstream(folder_ / "logout-fails") << "";
    auto res = post("/plugins/demo/auth/logout", "");
    EXPECT_EQ(res.status, 500);
    // The plugin's error text keeps its final newline here, unlike the error of a failing plugin
    // route, which is trimmed.
    EXPECT_EQ(body_json(res), json({{"error", "logout failed: no session\n"}}));
    EXPECT_EQ(post("/plugins/nope/auth/logout", "").status, 404);
}

TEST_F(PluginAccountsTest, APluginWithoutALogoutCommandIsRefusedBeforeAnythingRuns) {
    json m = json::parse(std::ifstream(folder_ / "plugin.json"));
    // Only the logout entry goes, so the plugin still declares its other sign-in commands and the
    // refusal can come from nothing else.
    m["auth"]["commands"].erase("logout");
    std::ofstream(folder_ / "plugin.json") << m.dump();
    start();
    auto res = post("/plugins/demo/auth/logout", "");
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(body_json(res), json({{"error", "validation error: plugin has no auth logout command"}}));
    // An empty call log shows that the refusal came before a status probe too, not just before the
    // logout.
    EXPECT_TRUE(demo_log_lines(folder_, "call: ").empty());
}

TEST_F(PluginAccountsTest, DiagnosticsAreThePluginsOwnEntriesInOrder) {
    plugins_->append_log("demo", "info", "install", "installed v1.2.0");
    // Differs from the slug only in case, so the total of 2 below also shows that slugs are
    // compared case-sensitively.
    plugins_->append_log("Demo", "error", "install", "other plugin");
    plugins_->append_log("demo", "error", "verify", "bad signature");
    start();
    const json got = ok_json(get("/plugins/demo/diagnostics"));
    EXPECT_EQ(got["plugin"], "demo");
    EXPECT_EQ(got["total"], 2);
    ASSERT_EQ(got["diagnostics"].size(), 2u);
    EXPECT_EQ(got["diagnostics"][0]["message"], "installed v1.2.0");
    EXPECT_EQ(got["diagnostics"][1]["phase"], "verify");
    EXPECT_TRUE(got["diagnostics"][1]["timestamp"].is_number());
    // An unknown slug gets an empty list here, while the status and logout routes answer 404 for
    // it.
    EXPECT_EQ(ok_json(get("/plugins/nope/diagnostics")),
              json({{"diagnostics", json::array()}, {"plugin", "nope"}, {"total", 0}}));
}

TEST_F(PluginAccountsTest, AccountsAreListedPrimaryFirstAndDisconnectedWithTheirFolder) {
    // The first label added for a1 sorts last, so its place at the front of the list can come only
    // from being primary.
    add_account("a1", "zeta");
    add_account("a1", "alpha");
    add_account("a1", "Beta");
    // Belongs to another agent, and its folder has to outlive the disconnect of zeta below.
    add_account("a2", "Me@x.io");
    start();
    auto list = accounts("a1");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], json({{"accountLabel", "zeta"}, {"isPrimary", true}, {"needsReauth", false}}));
    // The others follow in byte order: "B" is 0x42 and "a" is 0x61, so Beta comes before alpha.
    EXPECT_EQ(list[1]["accountLabel"], "Beta");
    EXPECT_EQ(list[2]["accountLabel"], "alpha");
    EXPECT_TRUE(accounts("nobody").empty());

    const fs::path zeta = home_ / "orvo" / "plugin-profiles" / "a1" / "demo" / "zeta";
    ASSERT_TRUE(fs::exists(zeta / "token"));
    // The profile folder still holds the token file, so the disconnect has to remove it with its
    // contents.
    EXPECT_EQ(ok_json(del("/plugins/demo/accounts?agentId=a1&accountLabel=zeta")), json({{"ok", true}}));
    EXPECT_FALSE(fs::exists(zeta));
    list = accounts("a1");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["isPrimary"], false);  // no account is promoted
    EXPECT_TRUE(fs::exists(home_ / "orvo" / "plugin-profiles" / "a2" / "demo" / "Me_x.io" / "token"));

    // An unknown label is no error.
    EXPECT_EQ(ok_json(del("/plugins/demo/accounts?agentId=a1&accountLabel=ghost")), json({{"ok", true}}));
}

TEST_F(PluginAccountsTest, QueryAndLabelRefusals) {
    add_account("a1", "alpha");
    start();
    // An agent id that is absent and one that is given twice are both refused, so the route never
    // has to choose between two agents.
    const std::vector<std::pair<std::string, int>> cases = {
        {"/plugins/demo/accounts", 400},
        {"/plugins/demo/accounts?agentId=a1&agentId=a2", 400},
    };
    for (const auto& [path, status] : cases) EXPECT_EQ(get(path).status, status) << path;
    // In turn: no label, no agent, a label that would name the parent folder, an empty label, and
    // an agent that would name the parent folder.
    for (const std::string query : {"agentId=a1", "accountLabel=alpha", "agentId=a1&accountLabel=..",
                                    "agentId=a1&accountLabel=", "agentId=..&accountLabel=alpha"}) {
        EXPECT_EQ(del("/plugins/demo/accounts?" + query).status, 400) << query;
    }
    // The refused requests named alpha or a1, so this makes sure that none of them removed the
    // account on its way to the 400.
    EXPECT_EQ(accounts("a1").size(), 1u);
}

TEST(ProfileFolders, EveryPartBecomesOnePlainFolderName) {
    // The last letter of the fourth label is two bytes in UTF-8 but becomes one underscore, so
    // replacement goes by character, not by byte.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Me@x.io", "Me_x.io"}, {"a b", "a_b"}, {"a/b", "a_b"}, {"jos\xc3\xa9", "jos_"}, {"ok-1_2.3", "ok-1_2.3"},
    };
    for (const auto& [label, folder] : cases) EXPECT_EQ(profile_dir_component(label), folder) << label;
    EXPECT_EQ(*plugin_profile_dir("/d", "a1", "demo", "Me@x.io"), fs::path("/d/orvo/plugin-profiles/a1/demo/Me_x.io"));
    // These names have no character to replace, yet an empty part or "." would give the folder
    // above the account's own, and ".." the one above that, so no path is returned.
    for (const std::string bad : {"", ".", ".."}) EXPECT_FALSE(plugin_profile_dir("/d", "a1", "demo", bad)) << bad;
}

}  // namespace
}  // namespace orvo::server::test
