// The OrvoAI account routes of the real program against the fake cloud, a
// fake model gateway and a stub xdg-open on PATH: the answers without an
// account (no request made), the connect code, the disconnect, the browser
// sign-in with its callback page, the gateway usage and the billing proxies.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/encoding.h"
#include "core/hash.h"
#include "net/http_types.h"
#include "support/api_call.h"
#include "support/eventually.h"
#include "support/fake_cloud_server.h"
#include "support/fake_gateway.h"
#include "support/fake_http_server.h"
#include "support/orvo_process.h"
#include "support/temp_dir.h"

namespace orvo::server {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using test::ScriptedResponse;

constexpr const char* kBot = "0f0e0d0c-0b0a-4908-8706-050403020100";
// Given to the fake cloud by default and stored by link(), so one value serves both for comparing
// Bearer headers and for searching the database files. It has to stay distinctive, or that search
// would prove nothing.
constexpr const char* kToken = "orvoai-token-77aa";

using Answer = test::ApiAnswer;

// The stub browser: a script that records each address it is given.
struct StubBrowser {
    test::TempDir dir;
    StubBrowser() {
        // The script appends with >>, one address per line, so several openings pile up in order
        // and a test can compare the whole history at once.
        auto script = dir.write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" +
                                                    (dir.path() / "opened").string() + "\"\n");
        // Without the execute bit the stub could not be started through PATH.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }
    // The stub's folder comes first so that it is found before an installed xdg-open; the system
    // folders stay behind it for ordinary commands.
    std::string path_value() const { return (dir.path() / "bin").string() + ":/usr/bin:/bin"; }
    // The record file appears only with the first opening, so a missing file reads as an empty
    // string, meaning that no browser was opened.
    std::string opened() const {
        return std::filesystem::exists(dir / "opened") ? test::read_file(dir / "opened") : std::string();
    }
};

// The member order matters: orvo comes last because its environment is built from the addresses of
// the members before it. Members are destroyed in reverse, so the process object also goes before
// the servers it talks to.
struct Program {
    StubBrowser browser;
    test::FakeCloudServer cloud;
    test::FakeHttpServer ravik;
    test::FakeGateway gateway;
    test::OrvoProcess orvo;

    // A non-empty api_url sends the program to that address instead of the fake cloud, which is
    // how the tests of an unreachable cloud are set up. The fake is still created but is then not
    // the address the program is given.
    explicit Program(std::string token = kToken, std::string api_url = {})
        : cloud(std::move(token)),
          orvo(test::OrvoProcess::Options{.env = {{"ORVOAI_API_URL", api_url.empty() ? cloud.base_url() : api_url},
                                                  {"ORVOAI_RAVIK_URL", ravik.url("")},
                                                  {"ORVOAI_COMMS_URL", gateway.url()},
                                                  {"ORVO_BOT_ID", kBot},
                                                  {"PATH", browser.path_value()}}}) {}

    // Leaving the body out differs from passing an empty string, hence the optional. The content
    // type is a parameter because some tests send a wrong or unusual one on purpose.
    Answer call(const std::string& method, const std::string& path, std::optional<std::string> body = std::nullopt,
                const std::string& content_type = "application/json") const {
        return test::api_call(orvo, method, path, std::move(body), content_type);
    }

    // An account linked the way the providers page stores one.
    void link() const {
        // A failed ASSERT leaves only this function, which must return void for it to compile; the
        // calling test carries on.
        auto r = call("POST", "/api/v1/providers",
                      json{{"name", "OrvoAI"}, {"provider", "orvoai"}, {"apiKey", kToken}}.dump());
        ASSERT_EQ(r.status, 200) << r.body;
    }

    // Matches by the start of the target, so query strings are covered, but longer paths are too:
    // "/api/v1/owners/me" also selects "/api/v1/owners/me/invoices". The order of the recorded
    // requests is kept, which is what callers taking back() rely on.
    std::vector<test::RecordedRequest> cloud_requests(std::string_view prefix) {
        std::vector<test::RecordedRequest> out;
        for (auto& r : cloud.requests())
            if (std::string_view(r.target).starts_with(prefix)) out.push_back(r);
        return out;
    }
};

// Works out the expected default handle separately from the program: the first eight characters of
// the bot id without dashes, after "bot_". For kBot that is "bot_0f0e0d0c".
std::string handle_of(std::string_view bot) {
    std::string h = "bot_";
    for (char c : bot.substr(0, 8))
        if (c != '-') h += c;
    return h;
}

// Having no account is an ordinary state here: reads answer 200 with empty values, billing routes
// answer 409, and the cloud's API is not contacted for any of them.
TEST(CloudAccountBinary, WithoutAnAccountEveryRouteAnswersAtOnceAndNothingReachesTheCloud) {
    Program p;
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    auto account = p.call("GET", "/api/v1/orvoai/account");
    EXPECT_EQ(account.status, 200);
    EXPECT_EQ(account.body, R"({"connected":false,"ravikProvider":false})");
    auto status = p.call("GET", "/api/v1/orvoai/status");
    EXPECT_EQ(status.status, 200);
    // Compared as parsed JSON, so the order of members is free here, while the account body above
    // must match to the letter.
    EXPECT_EQ(status.value(), (json{{"apiServer", p.cloud.base_url()},
                                    {"authenticated", false},
                                    {"botId", kBot},
                                    {"connected", false},
                                    {"defaultHandle", handle_of(kBot)}}));

    // Routes that are called without a body; those that need one follow separately.
    const std::pair<const char*, const char*> routes[] = {
        {"GET", "billing/prices"},      {"GET", "billing/subscription"},    {"POST", "billing/portal"},
        {"POST", "billing/setup-intent"}, {"GET", "billing/invoices"},     {"GET", "billing/payment-methods"},
        {"GET", "referral-code"},
    };
    for (auto [method, path] : routes) {
        auto r = p.call(method, std::string("/api/v1/orvoai/") + path);
        EXPECT_EQ(r.status, 409) << path;  // a state of the data folder, not a fault
        EXPECT_EQ(r.body, R"({"error":"not connected to OrvoAI"})") << path;
    }
    // A usable priceId is sent so that the 409 can only come from the missing account and not from
    // a check of the body.
    for (const char* path : {"billing/checkout", "billing/subscribe"}) {
        auto r = p.call("POST", std::string("/api/v1/orvoai/") + path, R"({"priceId":"A"})");
        EXPECT_EQ(r.status, 409) << path;
        EXPECT_EQ(r.body, R"({"error":"not connected to OrvoAI"})") << path;
    }
    auto cancel = p.call("POST", "/api/v1/orvoai/billing/cancel", R"({"subscriptionId":"s1"})");
    EXPECT_EQ(cancel.status, 409);
    EXPECT_EQ(cancel.body, R"({"error":"not connected to OrvoAI"})");
    // Checked after the whole round of billing calls, so a single request slipping through from
    // any of them would show up here.
    EXPECT_TRUE(p.cloud_requests("/api/v1/").empty());

    // Unlike the billing routes, a refresh without a token is reported as a 500, with its own
    // message.
    auto refresh = p.call("POST", "/api/v1/orvoai/ravik/usage/refresh");
    EXPECT_EQ(refresh.status, 500);
    EXPECT_EQ(refresh.body, R"({"error":"no orvoai token for ravik usage"})");
    // Reconnect accepts a form content type and a body that is not JSON, and reports the missing
    // credentials inside a 200 answer rather than through the status.
    auto reconnect = p.call("POST", "/api/v1/orvoai/reconnect", "x", "application/x-www-form-urlencoded");
    EXPECT_EQ(reconnect.status, 200);
    EXPECT_EQ(reconnect.body, R"({"error":"no OrvoAI credentials","reconnected":false})");
    // With nothing ever fetched the figures are zeros, and updatedAt is left out altogether
    // instead of being sent as null.
    auto usage = p.call("GET", "/api/v1/orvoai/ravik/usage");
    EXPECT_EQ(usage.status, 200);
    EXPECT_EQ(usage.value()["session"],
              (json{{"limitCredits", 0}, {"percentUsed", 0}, {"remainingCredits", 0}, {"usedCredits", 0}}));
    EXPECT_FALSE(usage.value().contains("updatedAt"));
    // Only the usage address is ruled out; other requests to this server do not fail the test.
    for (const auto& r : p.ravik.requests()) EXPECT_NE(r.target, "/v1/usage");
}

// Walks through the whole life of a link: rejected requests, a code the cloud refuses, a code it
// accepts, the state that follows, and the removal of that state.
TEST(CloudAccountBinary, ConnectCodeLinksTheAccountAndDisconnectForgetsItAtOnce) {
    Program p("T");
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    p.gateway.set_auth_ok(R"({"ok":true,"token":"T2"})");

    // The body is valid JSON, so the 415 is due to the content type alone.
    auto plain = p.call("POST", "/api/v1/orvoai/connect", R"({"code":"ORVO-AB12-CD34"})", "text/plain");
    EXPECT_EQ(plain.status, 415);
    auto empty = p.call("POST", "/api/v1/orvoai/connect", "{}");
    EXPECT_EQ(empty.status, 422);
    EXPECT_TRUE(empty.body.starts_with("Failed to deserialize the JSON body into the target type")) << empty.body;

    // Serves only the next redeem. The same code is sent again afterwards and then meets the
    // fake's normal, accepting reply.
    p.cloud.script("POST", "/api/v1/bots/connect/redeem", ScriptedResponse::text(401, "bad code"));
    auto refused = p.call("POST", "/api/v1/orvoai/connect", R"({"code":"ORVO-AB12-CD34"})");
    EXPECT_EQ(refused.status, 500);
    // The error joins the step that failed, the cloud's status line and the cloud's own body text,
    // so the user sees the cloud's reason.
    EXPECT_EQ(refused.body, R"({"error":"redeem failed: OrvoAI returned 401 Unauthorized: bad code"})");

    auto linked = p.call("POST", "/api/v1/orvoai/connect", R"({"code":"ORVO-AB12-CD34"})");
    ASSERT_EQ(linked.status, 200) << linked.body << p.orvo.output();
    EXPECT_EQ(linked.value(), (json{{"botId", kBot}, {"connected", true}}));
    auto redeems = p.cloud_requests("/api/v1/bots/connect/redeem");
    // One refused and one accepted redeem. The 415 and 422 requests above left no trace, so they
    // were turned away before the cloud was asked.
    ASSERT_EQ(redeems.size(), 2u);
    // The redeem goes out without an authorization header; the code in the body is what identifies
    // the request.
    EXPECT_FALSE(redeems.back().headers.get("authorization"));
    EXPECT_EQ(json::parse(redeems.back().body),
              (json{{"code", "ORVO-AB12-CD34"}, {"name", "orvo-rs"}, {"purpose", "desktop"}, {"botId", kBot}}));

    auto account = p.call("GET", "/api/v1/orvoai/account").value();
    EXPECT_EQ(account["connected"], true);
    EXPECT_EQ(account["email"], "a@b.c");
    EXPECT_EQ(account["displayName"], "A");
    EXPECT_EQ(account["ownerId"], "o1");
    EXPECT_TRUE(account["profileId"].is_string());
    EXPECT_EQ(p.call("GET", "/api/v1/orvoai/status").value()["connected"], true);
    // The connect is followed by the account link's own sequence: the
    // personal Kinn reconciled with the local agents.
    EXPECT_TRUE(test::eventually([&] { return !p.cloud_requests(std::string("/api/v1/bots/") + kBot + "/kinns").empty(); },
                                 std::chrono::seconds(15)))
        << p.orvo.output();
    // Searches the whole home folder by file name, so the test does not depend on which subfolder
    // holds the cache.
    auto cached = [&] {
        for (const auto& e : std::filesystem::recursive_directory_iterator(p.orvo.home()))
            if (e.path().filename() == "orvoai_token.cache") return true;
        return false;
    };
    // The cache must be seen to exist before the disconnect; otherwise its absence afterwards
    // would hold even if nothing had been removed.
    ASSERT_TRUE(test::eventually(cached)) << p.orvo.output();

    auto bye = p.call("DELETE", "/api/v1/orvoai/account");
    EXPECT_EQ(bye.status, 200);
    EXPECT_EQ(bye.body, R"({"message":"Disconnected from OrvoAI"})");
    auto status = p.call("GET", "/api/v1/orvoai/status").value();
    EXPECT_EQ(status["connected"], false);
    EXPECT_EQ(status["authenticated"], false);
    // Checked once and without waiting: the file has to be gone by the time the DELETE has
    // answered.
    EXPECT_FALSE(cached());
    EXPECT_EQ(p.call("GET", "/api/v1/orvoai/account").body, R"({"connected":false,"ravikProvider":false})");
}

TEST(CloudAccountBinary, ShareTakesOnlyAFileOfTheFilesFolderAndOneTarget) {
    Program p("T");
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    EXPECT_EQ(p.call("GET", "/api/v1/orvoai/share/targets").body, R"({"channels":[],"connected":false,"members":[]})");
    // A well-formed request with one target, so that the 409 below can only be about the missing
    // account.
    const std::string share = R"({"artifact":"/api/v1/files/a.txt","channelId":"c1","text":"look"})";
    const auto unlinked = p.call("POST", "/api/v1/orvoai/share", share);
    EXPECT_EQ(unlinked.status, 409);
    EXPECT_EQ(unlinked.body, R"({"error":"not connected to OrvoAI"})");
    ASSERT_EQ(p.call("POST", "/api/v1/orvoai/connect", R"({"code":"ORVO-AB12-CD34"})").status, 200);

    // The gateway transport lists nothing yet: the lists stay empty.
    auto targets = p.call("GET", "/api/v1/orvoai/share/targets").value();
    EXPECT_EQ(targets["connected"], true);
    EXPECT_TRUE(targets["channels"].is_array());
    EXPECT_TRUE(targets["members"].is_array());

    // Pairs of request body and expected error: a path outside the files folder, both targets at
    // once, no target at all, and a well-formed request for a file that does not exist.
    const std::pair<std::string, std::string> refused[] = {
        {R"({"artifact":"/etc/passwd","channelId":"c1"})", "validation error: artifact must be a file under /api/v1/files/"},
        {R"({"artifact":"/api/v1/files/a.txt","channelId":"c1","toBotId":"b2"})",
         "validation error: provide exactly one of channelId or toBotId"},
        {R"({"artifact":"/api/v1/files/a.txt"})", "validation error: provide exactly one of channelId or toBotId"},
        {R"({"artifact":"/api/v1/files/missing.txt","channelId":"c1"})",
         "failed to upload artifact /api/v1/files/missing.txt"},
    };
    for (const auto& [body, error] : refused)
        EXPECT_EQ(p.call("POST", "/api/v1/orvoai/share", body).value(), (json{{"error", error}})) << body;
    // None of the refused shares got as far as an upload, including the one whose only problem is
    // the missing file.
    EXPECT_TRUE(p.cloud_requests("/api/v1/files/upload").empty());
    // A member of the wrong JSON type fails while the body is being read and gives 422, apart from
    // the validation errors above.
    EXPECT_EQ(p.call("POST", "/api/v1/orvoai/share", R"({"artifact":1,"channelId":"c1"})").status, 422);

}

// A whole share into a Kinn channel: the file of the files folder goes up
// to the cloud, the message carrying it goes out on the gateway to that
// channel, and the channel is among the share targets the cloud lists.
TEST(CloudAccountBinary, AShareIntoAKinnChannelUploadsTheFileAndSendsItThere) {
    Program p("T");
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    // The gateway's replies are set before the connect, so they are already in place when the
    // program first has an account to use there.
    p.gateway.set_auth_ok(R"({"ok":true})");
    p.gateway.answer_joins(true);  // the bot is a member of the channel
    ASSERT_EQ(p.call("POST", "/api/v1/orvoai/connect", R"({"code":"ORVO-AB12-CD34"})").status, 200);
    // The address /api/v1/files/notes.txt stands for files/notes.txt under the program's home, so
    // the file is put there directly.
    std::filesystem::create_directories(p.orvo.home() / "files");
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the share reads it.
    std::ofstream(p.orvo.home() / "files" / "notes.txt") << "shared words";

    auto shared = p.call("POST", "/api/v1/orvoai/share",
                         R"({"artifact":"/api/v1/files/notes.txt","channelId":"c1","text":"look"})");
    ASSERT_EQ(shared.status, 200) << shared.body << p.orvo.output();
    EXPECT_EQ(shared.value(), (json{{"shared", true}}));
    auto uploads = p.cloud_requests("/api/v1/files/upload");
    ASSERT_EQ(uploads.size(), 1u);
    // Searched for rather than compared, since the upload body carries the file name along with
    // the contents.
    EXPECT_NE(uploads[0].body.find("shared words"), std::string::npos);
    EXPECT_NE(uploads[0].body.find("notes.txt"), std::string::npos);

    // The message went out on the gateway, to the channel, with the text
    // and the uploaded file's address.
    auto sent = [&] {
        for (const auto& r : p.gateway.received()) {
            // Text frames and binary frames of 47 bytes or fewer are passed over before payload_of
            // is called.
            if (!r.binary || r.data.size() <= 47) continue;
            const std::string payload = test::FakeGateway::payload_of(r.data);
            // All three pieces must sit in the same frame; finding them spread over several
            // messages would not show that the file went to that channel.
            if (payload.find("look") != std::string::npos && payload.find("c1") != std::string::npos &&
                payload.find("https://files.invalid/f1") != std::string::npos)
                return true;
        }
        return false;
    };
    // Polled, because the frame may reach the fake after the HTTP answer has come back.
    EXPECT_TRUE(test::eventually(sent)) << p.orvo.output();

    auto targets = p.call("GET", "/api/v1/orvoai/share/targets").value();
    EXPECT_EQ(targets["connected"], true);
    bool listed = false;
    // Accepts the channel's id under either "channelId" or "id", and keeps a match once it has
    // been found.
    for (const auto& c : targets["channels"]) listed = listed || c.value("channelId", c.value("id", "")) == "c1";
    EXPECT_TRUE(listed) << targets.dump();
}

// Returns the value as it stands in the address, still percent-encoded, or an empty string if the
// name is absent. The "=" right after the name keeps "code_challenge" from matching
// "code_challenge_method", and the leading "?" or "&" keeps it from matching the tail of a longer
// name.
std::string query_value(const std::string& url, const std::string& name) {
    std::smatch m;
    if (!std::regex_search(url, m, std::regex("[?&]" + name + "=([^&]*)"))) return {};
    return m[1].str();
}

// The test plays the browser's part: it takes the state from the start answer and calls the
// callback itself, as the cloud's redirect would.
TEST(CloudAccountBinary, BrowserSignInCompletesThroughTheCallbackAndStoresTheAccountSealed) {
    Program p;
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    auto start = p.call("GET", "/api/v1/orvoai/oauth/start").value();
    const std::string state = start["state"];
    const std::string url = start["authorizeUrl"];
    // Sixteen bytes are 128 bits, which take 22 characters of unpadded base64url at six bits each;
    // the pattern below checks the alphabet.
    EXPECT_EQ(state.size(), 22u);
    EXPECT_TRUE(std::regex_match(state, std::regex("[A-Za-z0-9_-]{22}")));
    EXPECT_TRUE(url.starts_with(p.cloud.base_url() + "/oauth/authorize?response_type=code&client_id=")) << url;
    EXPECT_EQ(query_value(url, "code_challenge_method"), "S256");
    EXPECT_EQ(query_value(url, "state"), state);
    // query_value does not decode, so the expected address is encoded before the comparison.
    EXPECT_EQ(query_value(url, "redirect_uri"),
              net::percent_encode("http://localhost:" + std::to_string(p.orvo.port()) + "/auth/orvoai/callback"));
    EXPECT_EQ(start["opened"], true);
    // The exact comparison also shows that the page was opened once only.
    EXPECT_EQ(p.browser.opened(), url + "\n");

    // Asking while the sign-in is pending does not use it up, as the callback that follows still
    // succeeds.
    EXPECT_EQ(p.call("GET", "/api/v1/orvoai/oauth/status?state=" + state).body, R"({"status":"pending"})");
    EXPECT_EQ(p.call("GET", "/api/v1/orvoai/oauth/status").body, R"({"error":"state parameter required"})");

    auto page = p.call("GET", "/auth/orvoai/callback?state=" + state + "&code=c1");
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.content_type.starts_with("text/html")) << page.content_type;
    EXPECT_NE(page.body.find("Signed in"), std::string::npos) << page.body;
    // The callback exchanges the code before it returns the page, so the request is already
    // recorded here without any waiting.
    auto tokens = p.cloud_requests("/oauth/token");
    ASSERT_EQ(tokens.size(), 1u);
    const json exchange = json::parse(tokens[0].body);
    EXPECT_EQ(exchange["grant_type"], "authorization_code");
    EXPECT_EQ(exchange["code"], "c1");
    EXPECT_EQ(exchange["client_id"], "qpss_paoj_hpofhxz");
    // The PKCE proof for S256: the verifier sent with the exchange, hashed with SHA-256 and
    // written as unpadded base64url, must equal the challenge in the authorize address.
    const auto digest = core::sha256(exchange["code_verifier"].get<std::string>());
    EXPECT_EQ(core::encode_base64url_nopad(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())),
              query_value(url, "code_challenge"));

    // A finished sign-in is reported once. This read consumes it, so the same question right after
    // is answered with "expired".
    EXPECT_EQ(p.call("GET", "/api/v1/orvoai/oauth/status?state=" + state).value(),
              (json{{"status", "complete"}, {"email", "user@example.com"}, {"displayName", "User One"}}));
    EXPECT_EQ(p.call("GET", "/api/v1/orvoai/oauth/status?state=" + state).body, R"({"status":"expired"})");
    auto account = p.call("GET", "/api/v1/orvoai/account").value();
    EXPECT_EQ(account["email"], "user@example.com");
    EXPECT_EQ(account["ownerId"], "owner-1");
    // Sealed at rest: the token is nowhere in the database files.
    for (const auto& e : std::filesystem::recursive_directory_iterator(p.orvo.home()))
        if (e.is_regular_file() && e.path().filename().string().starts_with("orvo.db")) {
            // The name prefix takes in files kept beside the database as well as orvo.db itself,
            // since the plain token could end up in either.
            EXPECT_EQ(test::read_file(e.path()).find(kToken), std::string::npos) << e.path();
        }

    // A denied sign-in shows the cloud's text escaped and reports it.
    const std::string second = p.call("GET", "/api/v1/orvoai/oauth/start").value()["state"];
    // The error parameter decodes to <script>x</script>. The page must show it escaped, while the
    // JSON status below returns the raw text, where it is only data.
    auto denied = p.call("GET", "/auth/orvoai/callback?state=" + second + "&error=%3Cscript%3Ex%3C%2Fscript%3E");
    EXPECT_NE(denied.body.find("Sign-in failed"), std::string::npos);
    EXPECT_EQ(denied.body.find("<script>x"), std::string::npos) << denied.body;
    EXPECT_NE(denied.body.find("&lt;script&gt;"), std::string::npos) << denied.body;
    EXPECT_EQ(p.call("GET", "/api/v1/orvoai/oauth/status?state=" + second).value(),
              (json{{"status", "error"}, {"error", "<script>x</script>"}}));
    // A state that was never issued gets the same message as one that has run out.
    auto unknown = p.call("GET", "/auth/orvoai/callback?state=nope&code=c");
    EXPECT_NE(unknown.body.find("Invalid or expired OAuth state"), std::string::npos);
}

// A cloud whose sign-in page cannot be reached ends the sign-in at once with
// the reason, instead of a pending sign-in the user waits on for nothing.
TEST(CloudAccountBinary, SignInToACloudThatCannotBeReachedEndsWithTheReason) {
    // A port with no listener makes the connection fail at once with "connection refused", the
    // reason expected in the answer.
    const auto closed = test::pick_free_port();
    const std::string api = "http://127.0.0.1:" + std::to_string(closed);
    Program p(kToken, api);
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    auto start = p.call("GET", "/api/v1/orvoai/oauth/start");
    EXPECT_EQ(start.status, 502) << start.body;
    const json answer = json::parse(start.body);
    // The default keeps a missing member from throwing, so the check below fails with a readable
    // text instead.
    const std::string error = answer.value("error", "");
    EXPECT_TRUE(error.starts_with("the Orvo sign-in page at " + api + " cannot be reached: connection refused")) << error;
    EXPECT_EQ(p.browser.opened(), "") << "no browser is opened on a page that cannot load";
}

TEST(CloudAccountBinary, GatewayUsageIsComputedKeptAndRefreshed) {
    Program p;
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    p.link();
    // Counts usage requests only, because the handler answers other targets before the counter is
    // raised.
    int calls = 0;
    p.ravik.set_handler([&](const test::RecordedRequest& req) {
        if (req.target != "/v1/usage") return ScriptedResponse::text(404, "no");
        if (++calls == 1)
            return ScriptedResponse::text(
                200,
                R"({"all_models":{"session_limit":8,"session_used":1,"session_reset_seconds":3600,"weekly_limit":3,"weekly_used":2},"grants":{"free_available":0,"gift_available":5,"credits":{"balance_cents":300}}})",
                "application/json");
        // From the second usage request on the service refuses, so any later answer with figures
        // must come from what the program kept.
        return ScriptedResponse::text(402, "pay");
    });
    auto usage = p.call("GET", "/api/v1/orvoai/ravik/usage").value();
    // Eight allowed less one used leaves 7. One of eight is 12.5 percent, reported as 13, and two
    // of three is 66.7, reported as 67, so percentages are rounded to the nearest whole number.
    EXPECT_EQ(usage["session"]["remainingCredits"], 7);
    EXPECT_EQ(usage["session"]["usedCredits"], 1);
    EXPECT_EQ(usage["session"]["percentUsed"], 13);
    EXPECT_TRUE(usage["session"]["resetAt"].is_string());
    EXPECT_EQ(usage["weekly"]["percentUsed"], 67);
    // The document gives a reset time for the session but none for the week.
    EXPECT_TRUE(usage["weekly"]["resetAt"].is_null());
    // The free pool is empty and the gift pool holds 5, so "gift" is active even though there is
    // also a credit balance.
    EXPECT_EQ(usage["budget"]["activePool"], "gift");
    EXPECT_EQ(usage["budget"]["creditsCents"], 300);
    auto usage_requests = [&] {
        std::vector<test::RecordedRequest> out;
        for (auto& r : p.ravik.requests())
            if (r.target == "/v1/usage") out.push_back(r);
        return out;
    };
    auto reqs = usage_requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].headers.get("authorization"), std::optional<std::string>(std::string("Bearer ") + kToken));
    EXPECT_EQ(reqs[0].headers.get("x-bot-id"), std::optional<std::string>(kBot));

    // The second read is served from the kept result: the same answer, and still one request at
    // the service.
    EXPECT_EQ(p.call("GET", "/api/v1/orvoai/ravik/usage").value(), usage);
    EXPECT_EQ(usage_requests().size(), 1u);
    // A refresh does go to the service, meets the 402 and passes that reason on in a 500.
    auto refresh = p.call("POST", "/api/v1/orvoai/ravik/usage/refresh");
    EXPECT_EQ(refresh.status, 500);
    EXPECT_EQ(refresh.body, R"({"error":"ravik usage: HTTP 402 Payment Required"})");
}

TEST(CloudAccountBinary, BillingForwardsOnlyTheListedMembersAndOpensOnlyWebPages) {
    Program p;
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    p.link();

    // Empty ids are dropped while order and duplicates stay, so ["","A","","A"] goes out as
    // ["A","A"].
    auto checkout = p.call("POST", "/api/v1/orvoai/billing/checkout", R"({"priceIds":["","A","","A"]})");
    ASSERT_EQ(checkout.status, 200) << checkout.body;
    EXPECT_EQ(checkout.value(), (json{{"checkoutUrl", "https://checkout.example/c1"},
                                      {"clientSecret", "cs_1"},
                                      {"publishableKey", "pk_1"}}));
    auto sent = p.cloud_requests("/api/v1/billing/checkout");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"priceIds":["A","A"]})");
    EXPECT_EQ(sent[0].headers.get("authorization"), std::optional<std::string>(std::string("Bearer ") + kToken));
    EXPECT_EQ(p.browser.opened(), "https://checkout.example/c1\n");

    // A single priceId is sent on as a list of one. In embedded mode no page is opened, so the
    // browser's record stays as it was.
    auto embedded = p.call("POST", "/api/v1/orvoai/billing/checkout", R"({"priceId":"B","uiMode":"embedded"})");
    EXPECT_EQ(embedded.status, 200);
    EXPECT_EQ(p.cloud_requests("/api/v1/billing/checkout").back().body, R"({"priceIds":["B"],"uiMode":"embedded"})");
    EXPECT_EQ(p.browser.opened(), "https://checkout.example/c1\n");

    // When priceIds is present it decides alone: after its empty entry is dropped nothing is left,
    // and priceId "B" is not used in its place.
    auto none = p.call("POST", "/api/v1/orvoai/billing/checkout", R"({"priceIds":[""],"priceId":"B"})");
    EXPECT_EQ(none.status, 400);
    EXPECT_EQ(none.body, R"({"error":"validation error: priceId or priceIds is required"})");
    // An explicit null is a body that cannot be read, hence 422, while a missing priceId in the
    // subscribe call below is a validation error with 400.
    auto bad = p.call("POST", "/api/v1/orvoai/billing/checkout", R"({"priceId":null})");
    EXPECT_EQ(bad.status, 422);
    auto sub = p.call("POST", "/api/v1/orvoai/billing/subscribe", R"({})");
    EXPECT_EQ(sub.status, 400);
    EXPECT_EQ(p.call("POST", "/api/v1/orvoai/billing/subscribe", R"({"priceId":"A"})").body, R"({"subscribed":true})");

    // The additional member is accepted from the caller but not forwarded to the cloud.
    auto cancel = p.call("POST", "/api/v1/orvoai/billing/cancel", R"({"subscriptionId":"s1","extra":true})");
    EXPECT_EQ(cancel.body, R"({"cancelled":true})");
    EXPECT_EQ(p.cloud_requests("/api/v1/billing/cancel-subscription").back().body, R"({"subscriptionId":"s1"})");
    EXPECT_EQ(p.call("POST", "/api/v1/orvoai/billing/cancel", "{}").status, 422);

    // An address that is not a web page is returned to the caller unchanged but not opened. The
    // second portal call gets the fake's https address, and the browser's record then holds just
    // that one in addition to the checkout page.
    p.cloud.script("POST", "/api/v1/billing/portal",
                   ScriptedResponse::text(200, R"({"portalUrl":"file:///etc/passwd"})", "application/json"));
    EXPECT_EQ(p.call("POST", "/api/v1/orvoai/billing/portal").body, R"({"portalUrl":"file:///etc/passwd"})");
    EXPECT_EQ(p.call("POST", "/api/v1/orvoai/billing/portal").body, R"({"portalUrl":"https://portal.example/p1"})");
    EXPECT_EQ(p.browser.opened(), "https://checkout.example/c1\nhttps://portal.example/p1\n");
    EXPECT_EQ(p.call("POST", "/api/v1/orvoai/billing/setup-intent").body,
              R"({"clientSecret":"seti_1","publishableKey":"pk_1"})");

    auto prices = p.call("GET", "/api/v1/orvoai/billing/prices").value();
    ASSERT_EQ(prices["prices"].size(), 1u);
    // The count comes before the null check because operator[] on a non-const json adds a missing
    // member as null; the twelve show that boostPriceId was really sent.
    EXPECT_EQ(prices["prices"][0].size(), 12u);
    EXPECT_TRUE(prices["prices"][0]["boostPriceId"].is_null());
    // An amount of 12.5 is not a whole number of cents. The answer is then an empty list, neither
    // an error nor the remaining entries.
    p.cloud.script("GET", "/api/v1/billing/prices",
                   ScriptedResponse::text(200, R"({"prices":[{"id":"p1"},{"id":"p2","amountCents":12.5}]})",
                                          "application/json"));
    EXPECT_EQ(p.call("GET", "/api/v1/orvoai/billing/prices").body, R"({"prices":[]})");
    // Invoices are treated alike: with a null id in the document the whole list comes back empty,
    // "i1" included.
    p.cloud.script("GET", "/api/v1/owners/me/invoices",
                   ScriptedResponse::text(200, R"({"invoices":[{"id":"i1"},{"id":null}]})", "application/json"));
    EXPECT_EQ(p.call("GET", "/api/v1/orvoai/billing/invoices").body, R"({"invoices":[]})");
    auto invoices = p.call("GET", "/api/v1/orvoai/billing/invoices").value();
    EXPECT_EQ(invoices["invoices"][0]["hostedUrl"], "https://pay.example/in1");
    auto methods = p.call("GET", "/api/v1/orvoai/billing/payment-methods").value();
    EXPECT_EQ(methods["methods"][0]["lastFour"], "4242");
    EXPECT_EQ(p.call("GET", "/api/v1/orvoai/referral-code").body, R"({"code":"REF-1","uses":2})");

    // The error starts with the name of the operation, followed by the cloud's status and text.
    p.cloud.script("GET", "/api/v1/billing/subscription", ScriptedResponse::text(404, "nope"));
    EXPECT_EQ(p.call("GET", "/api/v1/orvoai/billing/subscription").body,
              R"({"error":"billing_subscription: OrvoAI returned 404 Not Found: nope"})");
    auto subscription = p.call("GET", "/api/v1/orvoai/billing/subscription").value();
    EXPECT_EQ(subscription["plan"], "pro");
    EXPECT_FALSE(subscription.contains("extra"));
    EXPECT_TRUE(subscription["subscriptions"][0]["currentPeriodEnd"].is_null());
    // The plan the cloud reported, and the e-mail asked of it once.
    auto account = p.call("GET", "/api/v1/orvoai/account").value();
    // The account route shows the plan from the subscription read just before.
    EXPECT_EQ(account["plan"], "pro");
    EXPECT_EQ(account["email"], "user@example.com");
    // The number is taken before the repeated call and compared after it, so the test does not
    // depend on how many owner requests, invoices among them, came earlier.
    const auto owners = p.cloud_requests("/api/v1/owners/me").size();
    (void)p.call("GET", "/api/v1/orvoai/account");
    EXPECT_EQ(p.cloud_requests("/api/v1/owners/me").size(), owners);
}

TEST(CloudAccountBinary, ACloudAtAClosedPortFailsWithinFiveSeconds) {
    // Declared before the Program, so it outlives the process that is pointed at its port.
    test::ClosedPort closed;
    Program p(kToken, "http://127.0.0.1:" + std::to_string(closed.port()));
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    // Linking must succeed although the cloud cannot be reached; the failure is expected only from
    // the calls that need the cloud.
    p.link();
    const auto started = std::chrono::steady_clock::now();
    auto r = p.call("GET", "/api/v1/orvoai/billing/prices");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(r.status, 503);  // the cloud is out of reach: a state, not a fault
    EXPECT_TRUE(r.value()["error"].get<std::string>().starts_with("billing_prices: request failed: ")) << r.body;
    // The clock is started anew, so each of the two calls has its own five seconds.
    const auto again = std::chrono::steady_clock::now();
    // The store route reports an unreachable cloud in the same form as billing, with its own
    // operation name in front.
    auto store = p.call("GET", "/api/v1/store/categories");
    EXPECT_LT(std::chrono::steady_clock::now() - again, 5s);
    EXPECT_EQ(store.status, 503);
    EXPECT_TRUE(store.value()["error"].get<std::string>().starts_with("list_categories: request failed: "))
        << store.body;
}

}  // namespace
}  // namespace orvo::server
