/*
 * Sends commands through `dispatch_plugin_call` to a shell-script plugin and checks what follows
 * when one fails for lack of a sign-in. An interactive run signs in and repeats the command; an
 * unattended one tries a silent refresh and, if that does not help, flags the account and
 * notifies. The script keeps its state in marker files and logs its calls, while the fixture
 * collects the events, so a test can compare the order of both. `extra_auth` has to be set before
 * `add_sec`, and `add_sec` called before `run`.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/artifact_queries.h"
#include "db/query_calls.h"
#include "plugin_tool_fixture.h"
#include "support/frame_schema.h"
#include "tools/ask_user.h"
#include "tools/plugin_tool/plugin_auth.h"
#include "tools/plugin_tool/plugin_tool.h"

namespace orvo::tools::plugin {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Signed in while a file "signed_in" is in its data folder. Its "fetch"
// fails with a 401 until then; "rows" fails with a number holding 401.
constexpr const char* kSec = R"sh(echo "$*" >> calls.log
case "$1" in
  status) if [ -e signed_in ]; then echo '{"authenticated":true}'; else echo '{"authenticated":false}'; fi;;
  login) echo "Visit <https://auth.example/dev?c=1> now"; touch signed_in; echo "login:${SEC_PROFILE:-none}" >> calls.log;;
  badlogin) echo "nope" >&2; exit 2;;
  refresh) [ -e refresh_heals ] && touch signed_in; exit 0;;
  fetch) if [ -e signed_in ]; then echo "data ok"; else echo "HTTP 401 Unauthorized" >&2; exit 1; fi;;
  rows) echo "4015 rows" >&2; exit 1;;
esac
)sh";

// The mutex covers the appends made by the event callback and the copy taken in `types`; tests
// index `seen` directly, but only once `run` has returned.
struct Events {
    std::mutex mu;
    std::vector<std::pair<std::string, json>> seen;
    std::vector<std::string> types() {
        std::lock_guard lock(mu);
        std::vector<std::string> out;
        for (const auto& [t, d] : seen) out.push_back(t);
        return out;
    }
};

struct AuthFixture : ::testing::Test {
    test::PluginFolders f;
    Events events;
    ToolContext ctx = test::agent_context();
    std::string login = "login";
    // JSON text spliced in behind the `commands` object, so it starts with a comma; left empty,
    // the manifest is still valid. It is read when `add_sec` runs, and a later change has no
    // effect.
    std::string extra_auth;

    // `commands` is the inside of a JSON object that maps a sign-in step to the script argument
    // performing it. With `"login":"badlogin"` the login step runs the script's `badlogin` branch,
    // which exits with 2.
    void add_sec(const std::string& commands) {
        f.add("sec", kSec,
              R"(,"auth":{"type":"oauth","label":"Sec account","description":"d","commands":{)" + commands + "}" +
                  extra_auth + "}");
    }
    PluginToolState state() {
        PluginToolState s = f.state();
        // The schema check comes first because `type` and `data` are moved into `seen` afterwards.
        s.events = [this](std::string type, json data) {
            EXPECT_EQ(orvo::test::frame_issues(type, data), "") << type << " " << data.dump();
            std::lock_guard lock(events.mu);
            events.seen.emplace_back(std::move(type), std::move(data));
        };
        s.login_wait = 10s;
        return s;
    }
    // A new state is built for each call, so a second run in the same test sees an earlier one
    // through what the store and the plugin's folder kept.
    ToolResult run(const std::string& command) {
        return dispatch_plugin_call(json{{"resource", "sec"}, {"command", command}}, state(), ctx);
    }
    // Each start of the script logs its arguments; a login adds a second line with the profile
    // folder, or `none` when `SEC_PROFILE` is unset or empty.
    std::string calls() { return orvo::test::read_file(f.workdir("sec") / "calls.log"); }
    void interactive() {
        ctx.unattended = false;
        ctx.pending_asks = std::make_shared<PendingAsks>();
    }
};

TEST_F(AuthFixture, AnInteractiveRunSignsInForwardsTheAddressAndRetries) {
    add_sec(R"("login":"login","status":"status")");
    interactive();
    // The status check at start-up is not what this run relies on.
    f.plugins->set_auth_answer("sec", {true, std::nullopt});
    auto r = run("fetch");
    EXPECT_FALSE(r.is_error) << r.content;
    EXPECT_EQ(r.content, "data ok\n");
    EXPECT_EQ(events.types(), (std::vector<std::string>{"plugin_reauth_request", "plugin_auth_url", "plugin_auth_complete"}));
    EXPECT_EQ(events.seen[0].second, (json{{"plugin", "sec"}, {"label", "Sec account"}}));
    // The script prints the address between angle brackets with more text behind it; none of that
    // may end up in `url`.
    EXPECT_EQ(events.seen[1].second, (json{{"plugin", "sec"}, {"url", "https://auth.example/dev?c=1"}}));
    EXPECT_EQ(events.seen[2].second, (json{{"account", nullptr}, {"plugin", "sec"}}));
    // The first fetch fails with the 401, status answers false, login creates `signed_in`, and the
    // second fetch succeeds. No account was named, hence `login:none`.
    EXPECT_EQ(calls(), "fetch\nstatus\nlogin\nlogin:none\nfetch\n");
}

TEST_F(AuthFixture, TheSignInIsThatOfTheAccountThatFailed) {
    extra_auth = R"(,"profileDirEnv":"SEC_PROFILE")";
    add_sec(R"("login":"login")");
    ASSERT_TRUE(db::add_plugin_account_profile(*f.store, "p-work", "a1", "sec", "work", "/profiles/work"));
    interactive();
    auto r = run("fetch --account work");
    EXPECT_EQ(r.content, "data ok\n");
    // `--account work` is missing from the log: the flag is taken off the command, and the choice
    // reaches the login as the folder in `SEC_PROFILE`. With no status command declared, the login
    // follows the failure directly.
    EXPECT_EQ(calls(), "fetch\nlogin\nlogin:/profiles/work\nfetch\n");
    EXPECT_EQ(events.seen.back(),
              (std::pair<std::string, json>{"plugin_auth_complete", {{"account", "work"}, {"plugin", "sec"}}}));
    // An interactive run changes nothing in the database.
    auto profile = db::find_plugin_account_profile(*f.store, "a1", "sec", "work");
    EXPECT_FALSE((*profile)->needs_reauth);
}

TEST_F(AuthFixture, AFailedSignInGivesTheFailureText) {
    add_sec(R"("login":"badlogin")");
    interactive();
    auto r = run("fetch");
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.content, "I couldn't reach **sec** — it isn't authenticated and automatic re-authentication didn't "
                         "work. Please reconnect this account in the agent's Connected Accounts (Settings), then ask "
                         "me again.");
    // `badlogin` prints no address, so no `plugin_auth_url` stands between the request and the
    // error.
    EXPECT_EQ(events.types(), (std::vector<std::string>{"plugin_reauth_request", "plugin_auth_error"}));
    EXPECT_EQ(events.seen[1].second["error"], "Re-authentication failed or timed out");
}

TEST_F(AuthFixture, AnUnattendedRunFlagsTheAccountAndNotifiesOnce) {
    extra_auth = R"(,"profileDirEnv":"SEC_PROFILE")";
    // Without the `refresh_heals` marker the refresh exits with 0 but creates no `signed_in`. An
    // exit code of 0 alone is therefore not taken as a renewal.
    add_sec(R"("login":"login","status":"status","refresh":"refresh")");
    ASSERT_TRUE(db::add_plugin_account_profile(*f.store, "p-work", "a1", "sec", "work", "/profiles/work"));
    ctx.unattended = true;
    const std::string text = "I couldn't reach **sec** — its authentication expired and automatic renewal didn't "
                             "work. Please reconnect this account in the agent's Connected Accounts (Settings), then "
                             "ask me again.";
    EXPECT_EQ(run("fetch --account work").content, text);
    auto profile = db::find_plugin_account_profile(*f.store, "a1", "sec", "work");
    ASSERT_TRUE(profile && *profile);
    EXPECT_TRUE((*profile)->needs_reauth);
    EXPECT_TRUE((*profile)->reauth_notified);
    EXPECT_EQ(events.types(), (std::vector<std::string>{"notification_created", "plugin_auth_error"}));
    const json& n = events.seen[0].second;
    EXPECT_EQ(n["title"], "Reconnect work");
    EXPECT_EQ(n["body"], "work's connection to sec expired. Reconnect it in the agent's Connected Accounts.");
    EXPECT_EQ(n["actionUrl"], "/a1/settings/accounts");
    EXPECT_EQ(n["type"], "warning");
    EXPECT_TRUE(n["readAt"].is_null());
    // Five keys are checked by name above; the count catches a key that is added or lost beyond
    // those.
    EXPECT_EQ(n.size(), 7u);
    EXPECT_EQ(events.seen[1].second["error"], "Authentication expired and silent refresh failed");
    // The account is already marked as notified, so the second failure repeats the text and the
    // error event but adds no notification.
    EXPECT_EQ(run("fetch --account work").content, text);
    EXPECT_EQ(events.types(), (std::vector<std::string>{"notification_created", "plugin_auth_error", "plugin_auth_error"}));
    auto count = db::query_all_on(*f.store, "SELECT id FROM notifications", {},
                                  [](const db::Row& row) { return row.get_string("id"); });
    ASSERT_TRUE(count);
    EXPECT_EQ(count->size(), 1u);
}

TEST_F(AuthFixture, ASilentRefreshHealsAndTheCommandRunsOnceMore) {
    add_sec(R"("login":"login","status":"status","refresh":"refresh")");
    // An `ofstream` does not create missing folders, so the data folder has to exist before the
    // marker is written.
    std::filesystem::create_directories(f.workdir("sec"));
    std::ofstream(f.workdir("sec") / "refresh_heals").put('\n');
    ctx.unattended = true;
    auto r = run("fetch");
    EXPECT_EQ(r.content, "data ok\n");
    EXPECT_TRUE(events.types().empty());
    // Status is asked again after the refresh, and its changed answer is what lets the fetch run a
    // second time.
    EXPECT_EQ(calls(), "fetch\nstatus\nrefresh\nstatus\nfetch\n");
}

TEST_F(AuthFixture, WhatIsNoSignInFailureStartsNothing) {
    add_sec(R"("login":"login","status":"status")");
    interactive();
    // `4015` contains 401, so a plain search for those digits would take this failure for a
    // missing sign-in and start a login.
    auto rows = run("rows");
    EXPECT_EQ(rows.content, "Plugin 'sec' exited with code 1\nSTDERR:\n4015 rows\n");
    // The refusal of a sign-in command carries a marker, and is the answer.
    auto refused = run("auth login");
    EXPECT_TRUE(refused.blocked);
    EXPECT_TRUE(events.types().empty());
    // `auth login` leaves no line in the log, so it was refused before the script was started.
    EXPECT_EQ(calls(), "rows\n");
}

}  // namespace
}  // namespace orvo::tools::plugin
