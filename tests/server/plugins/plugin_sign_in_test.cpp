// Signing the scripted demo plugin in over the real routes: the request
// answers at once, the interface hears the start, exactly one
// authorization URL although both streams print it, and the outcome; an
// account sign-in hands the plugin its profile folder and records the
// account as primary. Also the authorization URL detection on its own.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "db/artifact_queries.h"
#include "plugin_routes_fixture.h"
#include "server/plugins/auth_url.h"
#include "server/runs/event_hub.h"

namespace orvo::server::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orvo::test::demo_log_lines;
using namespace std::chrono_literals;

// Each test prepares the plugin's folder first and then calls start(). The hub is subscribed to in
// SetUp, before the server runs, so even the earliest event of a sign-in is kept for
// events_until_outcome().
class PluginSignInTest : public PluginRoutesTest {
protected:
    void SetUp() override {
        PluginRoutesTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so this one has to
        // stop by itself before it uses a half-built fixture.
        if (HasFatalFailure()) return;
        folder_ = orvo::test::install_demo_plugin(user_dir());
        hub_ = std::make_shared<EventHub>();
        hub_rx_.emplace(hub_->subscribe());
    }
    // Hides the base fixture's start() to add the hub and a session manager to the routes; without
    // the hub the sign-in events would never reach the receiver.
    void start() {
        sessions_ = std::make_shared<agent::SessionManager>(agent::sqlite_session_store(store_));
        register_plugins_handlers({plugins_, store_, &encryptor_, nullptr, hooks_, nullptr, nullptr, sessions_, nullptr,
                                   hub_},
                                  parts_.api);
        serve();
    }

    // The plugin_auth_* events up to the first complete or error one.
    std::vector<std::pair<std::string, json>> events_until_outcome() {
        std::vector<std::pair<std::string, json>> out;
        // The limit covers the whole sign-in. Receiving in slices of one second lets the loop look
        // at the clock even when nothing arrives. When time runs out, the events so far are
        // returned, so callers check the size or emptiness before indexing.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto item = hub_rx_->recv_for(1s);
            // A slice that ends without an event holds another alternative, and get_if then gives
            // null; the loop just waits again.
            auto* event = std::get_if<HubEventPtr>(&item);
            if (!event) continue;
            if (!(*event)->type.starts_with("plugin_auth_")) continue;
            // The data is read from the serialized frame, the form sent to an interface, and not
            // from the event's own fields.
            out.emplace_back((*event)->type, json::parse(shared_hub_frame(**event)->c_str())["data"]);
            if ((*event)->type == "plugin_auth_complete" || (*event)->type == "plugin_auth_error") break;
        }
        return out;
    }
    // Reduces the events to their order, so a missing or doubled one shows up before the contents
    // are compared.
    static std::vector<std::string> types_of(const std::vector<std::pair<std::string, json>>& events) {
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(e.first);
        return out;
    }

    fs::path folder_;
    std::shared_ptr<EventHub> hub_;
    std::optional<HubReceiver> hub_rx_;
};

TEST_F(PluginSignInTest, AnAccountSignInReportsOneUrlAndRecordsThePrimaryAccount) {
    start();
    EXPECT_EQ(ok_json(post("/plugins/demo/accounts/login", R"({"agentId":"a1","accountLabel":"Me@x.io"})")),
              json({{"started", true}}));
    const auto events = events_until_outcome();
    EXPECT_EQ(types_of(events), (std::vector<std::string>{"plugin_auth_started", "plugin_auth_url",
                                                          "plugin_auth_complete"}));
    // The comparison above does not end the test on a mismatch, so the size is asserted before the
    // fixed indexes are used.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].second, json({{"label", "Demo account"}, {"plugin", "demo"}}));
    EXPECT_EQ(events[1].second, json({{"plugin", "demo"}, {"url", "https://auth.example/authorize?client=demo"}}));
    EXPECT_EQ(events[2].second, json({{"account", "Me@x.io"}, {"plugin", "demo"}}));

    const fs::path profile = home_ / "orvo" / "plugin-profiles" / "a1" / "demo" / "Me_x.io";
    EXPECT_EQ(demo_log_lines(folder_, "value: DEMO_PROFILE="), std::vector<std::string>{profile.string()});
    EXPECT_TRUE(fs::exists(profile / "token"));
    auto listed = ok_json(get("/plugins/demo/accounts?agentId=a1"));
    EXPECT_EQ(listed, json({{"accounts", {{{"accountLabel", "Me@x.io"}, {"isPrimary", true}, {"needsReauth", false}}}}}));

    // A label that names the same folder as the recorded one is refused.
    auto res = post("/plugins/demo/accounts/login", R"({"agentId":"a1","accountLabel":"Me x.io"})");
    // The space turns into "_" just as "@" did: "Me x.io" would also give "Me_x.io", and two
    // accounts would share one set of credentials.
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(body_json(res), json({{"error", "validation error: account label collides with an existing account"}}));
}

TEST_F(PluginSignInTest, AFailingLoginReportsItsTrimmedErrorOutput) {
    // The file is empty because its mere presence makes the scripted login fail. It must be there
    // before the sign-in is requested.
    std::ofstream(folder_ / "login-fails") << "";
    start();
    EXPECT_EQ(ok_json(post("/plugins/demo/auth/login", "")), json({{"started", true}}));
    const auto events = events_until_outcome();
    ASSERT_FALSE(events.empty());
    // If the wait ran out, the last event would be one of the earlier ones and fail here.
    EXPECT_EQ(events.back().first, "plugin_auth_error");
    // Only the ends are trimmed: the line break and the two spaces before "denied" stay.
    EXPECT_EQ(events.back().second,
              json({{"error", "Or visit <https://auth.example/authorize?client=demo>\n  denied"}, {"plugin", "demo"}}));
}

TEST_F(PluginSignInTest, APlainSignInNamesNoAccount) {
    start();
    ASSERT_EQ(post("/plugins/demo/auth/login", "").status, 200);
    const auto events = events_until_outcome();
    ASSERT_FALSE(events.empty());
    // The account member is sent as null and not left out, so the data has the same members for
    // both kinds of sign-in.
    EXPECT_EQ(events.back(), (std::pair<std::string, json>{"plugin_auth_complete", {{"account", nullptr}, {"plugin", "demo"}}}));
    EXPECT_TRUE(demo_log_lines(folder_, "value: DEMO_PROFILE=").empty());
    // A plain sign-in gets no profile folder in its environment and leaves no account row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM plugin_account_profiles"), 0);
}

TEST_F(PluginSignInTest, Refusals) {
    // Builds a second plugin that equals the demo except for the missing profileDirEnv, so the
    // refusal can only come from that member.
    json m = json::parse(std::ifstream(folder_ / "plugin.json"));
    m["auth"].erase("profileDirEnv");
    orvo::test::install_demo_plugin(user_dir(), "single");
    // Written after the copy, whose own manifest it replaces. The stream is a temporary, so the
    // file is closed and complete at the end of this statement, before the server starts.
    std::ofstream(user_dir() / "single" / "plugin.json") << m.dump();
    start();
    // An empty error text means that only the status is checked. The label ".." is refused because
    // as a folder name it would lead out of the agent's profiles.
    const std::vector<std::tuple<std::string, std::string, int, std::string>> cases = {
        {"/plugins/single/accounts/login", R"({"agentId":"a1","accountLabel":"x"})", 500,
         "plugin 'single' does not support multiple accounts (no profile_dir_env declared)"},
        {"/plugins/demo/accounts/login", R"({"agentId":"a1","accountLabel":".."})", 400, ""},
        {"/plugins/nope/auth/login", "", 404, "not found"},
        {"/plugins/nope/accounts/login", R"({"agentId":"a1","accountLabel":"x"})", 404, "not found"},
    };
    for (const auto& [path, body, status, error] : cases) {
        auto res = post(path, body);
        EXPECT_EQ(res.status, status) << path << " " << res.body;
        if (!error.empty()) {
            EXPECT_EQ(body_json(res), json({{"error", error}})) << path;
        }
    }
    // A body without accountLabel does not have the required shape and gets 422; a label that is
    // present but unacceptable gets 400, as above.
    EXPECT_EQ(post("/plugins/demo/accounts/login", R"({"agentId":"a1"})").status, 422);
    // The refused sign-in must not leave an empty profile folder behind.
    EXPECT_FALSE(fs::exists(home_ / "orvo" / "plugin-profiles" / "a1" / "single"));
}

TEST(AuthUrlDetection, TheFirstCompleteUrlLikeWord) {
    struct Case {
        std::string text;
        // Tells whether a last word with no white space after it counts as complete. While output
        // still streams in it may be half an address; once the stream has ended it is taken as it
        // stands.
        bool accept_trailing;
        std::optional<std::string> url;
    };
    // Quotes and angle brackets around a word are stripped, the first address wins, and the scheme
    // must be lower-case http or https. The same bracketed text gives nothing or an address
    // depending on the flag alone.
    const std::vector<Case> cases = {
        {"Open https://a.example/x?y=1 now\n", false, "https://a.example/x?y=1"},
        {"go to \"https://a.example/q\"\n", false, "https://a.example/q"},
        {"<http://127.0.0.1:5/cb>", false, std::nullopt},  // the last word may still grow
        {"<http://127.0.0.1:5/cb>", true, "http://127.0.0.1:5/cb"},
        {"https://one.example https://two.example\n", false, "https://one.example"},
        {"HTTPS://a.example\n", false, std::nullopt},
        {"ftp://a.example\n", false, std::nullopt},
        {"see https://a.example\u2003", false, "https://a.example"},  // em space ends the word
        {"", true, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_auth_url(c.text, c.accept_trailing), c.url) << c.text;
    // Pending means that the text ends inside a word that looks like an address. The trailing
    // space in the next check completes the word, so nothing is left to wait for.
    EXPECT_TRUE(has_pending_auth_url("visit https://a.exa"));
    EXPECT_FALSE(has_pending_auth_url("visit https://a.example "));
    EXPECT_FALSE(has_pending_auth_url("no url"));
    EXPECT_FALSE(has_pending_auth_url(""));
}

}  // namespace
}  // namespace orvo::server::test
