// The background renewal of MCP OAuth tokens against a local token
// endpoint, over a real SQLite file, with an injected wall clock.
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "core/time.h"
#include "db/integration_queries.h"
#include "db/store.h"
#include "mcp/bridge.h"
#include "mcp/client.h"
#include "mcp/integrations.h"
#include "mcp/token_refresher.h"
#include "secrets/credential_cipher.h"
#include "support/fake_http_server.h"
#include "support/log_capture.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using orvo::test::ScriptedResponse;

namespace orvo::mcp {
namespace {

// The wall clock that most tests inject. Because it is fixed, an expiry can be placed exactly on
// the renewal margin or one second past it.
constexpr std::int64_t kNow = 1'900'000'000;
// The answer carries no new refresh token. Its lifetime of 3600 seconds is longer than the 900
// seconds of the margin, so a token renewed by the real clock is not due again in the next pass.
constexpr const char* kRenewed = R"({"access_token":"fresh","expires_in":3600})";

// Puts a migrated database, an integration service and a local token endpoint behind each test.
// Members are destroyed in reverse order, so `dir` goes last, after the fixture has let go of its
// store.
struct RefresherFixture : ::testing::Test {
    orvo::test::TempDir dir;
    std::shared_ptr<db::Store> store;
    // One cipher serves both sides: `add` encrypts the stored tokens with it and the client gets
    // it too. With two different keys the client could not read the refresh tokens it has to send.
    std::shared_ptr<secrets::CredentialCipher> cipher =
        std::make_shared<secrets::CredentialCipher>(secrets::key_from_secret("refresher key"));
    std::shared_ptr<McpBridge> bridge = std::make_shared<McpBridge>(std::make_shared<McpClient>(cipher), nullptr);
    std::shared_ptr<IntegrationService> service;
    orvo::test::FakeHttpServer endpoint;
    int made = 0;

    // The migrated file has to be in place before the store opens it, and the service is built
    // last because it takes the opened store.
    void SetUp() override {
        orvo::test::copy_migrated_db(dir / "orvo.db");
        auto s = db::open_store((dir / "orvo.db").string());
        ASSERT_TRUE(s);
        store = *s;
        service = std::make_shared<IntegrationService>(store, bridge);
    }

    // An integration with a stored token; `expires_at` none: no expiry stored.
    std::string add(const std::string& name, std::optional<std::int64_t> expires_at, std::string auth_type = "oauth",
                    bool refresh_token = true) {
        // One digit completes the twelve characters of the last group, so the id keeps the shape
        // of a UUID for up to nine integrations in a test. The largest table here adds eight.
        const std::string id = "00000000-0000-4000-8000-00000000000" + std::to_string(++made);
        EXPECT_TRUE(db::create_mcp_integration(*store, {id, name, "http", std::string_view("https://x.example/mcp"), auth_type,
                                                        std::nullopt, std::nullopt}));
        // The token URL stored here is the local endpoint, which is how a renewal reaches the
        // handler a test has set. The other URLs are placeholders.
        EXPECT_TRUE(db::set_mcp_oauth_state(*store, id, {"st", "v", "client-1", std::nullopt, "https://x.example/authorize",
                                                         endpoint.url("/token"), "http://localhost/cb"}));
        // Both tokens carry the integration's name. A test can then see from the stored value
        // whether a token was replaced, and from a request body which integration asked.
        auto a = cipher->encrypt("old-" + name);
        auto r = cipher->encrypt("refresh-" + name);
        // The refresh token is passed as a view into `r`, which lives until the call has returned.
        // Without one the field is none, not an empty string.
        EXPECT_TRUE(db::replace_mcp_credential(
            *store, {id, "oauth_token", *a, refresh_token ? std::optional<std::string_view>(*r) : std::nullopt, expires_at,
                     std::nullopt}));
        return id;
    }
    // Reads the row back and decrypts it, so a test sees what was persisted and not a cached
    // value. The credential must exist: nothing here checks for a missing row.
    std::string access(const std::string& id) {
        return *cipher->decrypt((*db::get_mcp_credential(*store, id, "oauth_token"))->credential_value);
    }
    // A status that is null in the database reads as an empty string.
    std::string status(const std::string& id) { return (*db::get_mcp_integration(*store, id))->connection_status.value_or(""); }
    // The clock is captured by value, so it outlives this call. The period plays no part for tests
    // that call `run_pass` themselves.
    McpTokenRefresher refresher(std::int64_t now = kNow) { return McpTokenRefresher(service, {.period = 300s, .now = [now] { return now; }}); }
};

// Eight integrations go through one pass, and each row differs from a renewable one in a single
// respect. The tokens, the requests and the log lines must then agree on which were renewed.
TEST_F(RefresherFixture, RenewsOnlyEnabledOAuthTokensWithinTheMargin) {
    // Any request succeeds, so a row renewed by mistake shows up as "fresh" instead of being
    // hidden by an error.
    endpoint.set_handler([](const orvo::test::RecordedRequest&) { return ScriptedResponse::text(200, kRenewed, "application/json"); });
    // The margin includes its edge: 900 seconds ahead is renewed, 901 is not. It has no lower end,
    // so a token a day past its expiry is renewed too. The auth type is compared with case, which
    // leaves "OAuth" out.
    struct Case {
        std::string name;
        std::optional<std::int64_t> expires_at;
        std::string auth_type = "oauth";
        bool refresh_token = true;
        bool disabled = false;
        bool renewed;
    } cases[] = {
        {"at-edge", kNow + 900, "oauth", true, false, true},
        {"one-past", kNow + 901, "oauth", true, false, false},
        {"long-expired", kNow - 86'400, "oauth", true, false, true},
        {"capital", kNow, "OAuth", true, false, false},
        {"api-key", kNow, "api_key", true, false, false},
        {"disabled", kNow, "oauth", true, true, false},
        {"no-expiry", std::nullopt, "oauth", true, false, false},
        {"no-refresh", kNow, "oauth", false, false, false},
    };
    std::vector<std::string> ids;
    for (const auto& c : cases) {
        ids.push_back(add(c.name, c.expires_at, c.auth_type, c.refresh_token));
        if (c.disabled) {
            ASSERT_TRUE(db::update_mcp_integration(*store, ids.back(), {.is_enabled = false}));
        }
    }
    // Capturing starts after the rows are written, so the counts below cover the pass alone.
    orvo::test::LogCapture logs;
    auto r = refresher();
    r.run_pass();
    std::size_t expected = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(access(ids[i]), cases[i].renewed ? "fresh" : "old-" + cases[i].name) << cases[i].name;
        // The flag adds 0 or 1. Two rows are marked renewed, so two requests and two log lines are
        // expected.
        expected += cases[i].renewed;
    }
    EXPECT_EQ(endpoint.requests().size(), expected);
    const auto text = logs.text();
    EXPECT_EQ(orvo::test::LogCapture::count(text, "proactively refreshed MCP OAuth token"), expected);
    // A skipped integration is not a failed one and must not be logged as such.
    EXPECT_EQ(orvo::test::LogCapture::count(text, "proactive MCP token refresh failed"), 0u);
}

// A 400 with invalid_grant ends the attempts until the user signs in again, while a 503 leaves the
// integration due for the next pass. Two passes are the fewest that can tell these apart.
TEST_F(RefresherFixture, ADefiniteFailureMarksNeedsReauthOnceAndAPassingOneIsRetried) {
    const auto refused = add("refused", kNow);
    const auto flaky = add("flaky", kNow);
    // The refresh token in the body tells the two integrations apart, so the order in which a pass
    // visits them does not matter.
    endpoint.set_handler([](const orvo::test::RecordedRequest& req) {
        if (req.body.find("refresh-refused") != std::string::npos)
            return ScriptedResponse::text(400, R"({"error":"invalid_grant"})", "application/json");
        return ScriptedResponse::text(503, "busy");
    });
    orvo::test::LogCapture logs;
    auto r = refresher();
    r.run_pass();
    // Both tokens are still past due by the clock. The refused one is passed over now because of
    // its status, not because of its expiry.
    r.run_pass();
    EXPECT_EQ(status(refused), "needs_reauth");
    EXPECT_EQ(status(flaky), "disconnected");  // unchanged
    // A failed renewal leaves the old access token stored in both cases.
    EXPECT_EQ(access(refused), "old-refused");
    EXPECT_EQ(access(flaky), "old-flaky");
    std::size_t refused_calls = 0, flaky_calls = 0;
    for (const auto& req : endpoint.requests()) {
        refused_calls += req.body.find("refresh-refused") != std::string::npos;
        flaky_calls += req.body.find("refresh-flaky") != std::string::npos;
    }
    EXPECT_EQ(refused_calls, 1u);
    EXPECT_EQ(flaky_calls, 2u);
    const auto text = logs.text();
    EXPECT_EQ(orvo::test::LogCapture::count(text, "proactive MCP token refresh failed \u2014 needs reauth"), 1u);
    EXPECT_EQ(orvo::test::LogCapture::count(text, "token refresh returned 400 Bad Request"), 1u);
    // The 503 is logged in both passes, the 400 above only in the first.
    EXPECT_EQ(orvo::test::LogCapture::count(text, "token refresh returned 503 Service Unavailable"), 2u);
}

// With a period of 300 seconds and a wait of 30, the pass seen here cannot come from the timer.
TEST_F(RefresherFixture, TheFirstPassRunsAtStart) {
    const auto id = add("due", kNow + 60);
    endpoint.set_handler([](const orvo::test::RecordedRequest&) { return ScriptedResponse::text(200, kRenewed, "application/json"); });
    McpTokenRefresher r(service, {.period = 300s, .now = [] { return kNow; }});
    r.start();
    ASSERT_TRUE(r.wait_idle_after(1, 30s));
    EXPECT_EQ(r.passes(), 1u);
    EXPECT_EQ(access(id), "fresh");
    r.stop();
}

TEST_F(RefresherFixture, WakesDuringAPassGiveExactlyOneMorePass) {
    // The real clock: the renewal stamps the new token's expiry by it.
    add("slow", core::now_unix());
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    // Holds the first answer back until the test releases it, which keeps the first pass open
    // while the wakes are sent.
    endpoint.set_handler([&](const orvo::test::RecordedRequest&) {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return release; });
        return ScriptedResponse::text(200, kRenewed, "application/json");
    });
    McpTokenRefresher r(service, {.period = 300s, .now = [] { return core::now_unix(); }});
    r.start();
    // Without this wait the wakes could arrive before the pass has begun, and the test would no
    // longer show what a wake during a pass does.
    ASSERT_TRUE(endpoint.wait_for_requests(1));  // the first pass is under way
    r.wake();
    r.wake();
    {
        std::lock_guard lk(mu);
        // Set under the mutex, so the handler cannot check the flag, miss the notification and
        // then sleep on.
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(r.wait_idle_after(2, 30s));
    // Two wakes during one pass fold into a single further pass: one from the start plus one makes
    // two, not three.
    EXPECT_EQ(r.passes(), 2u);
    // The second pass found the token fresh and asked for nothing.
    EXPECT_EQ(endpoint.requests().size(), 1u);
    // A wake while it waits runs one more pass at once.
    r.wake();
    // The timer is 300 seconds away, so a third pass within 30 can only come from the wake.
    ASSERT_TRUE(r.wait_idle_after(3, 30s));
    EXPECT_EQ(r.passes(), 3u);
    r.stop();
}

}  // namespace
}  // namespace orvo::mcp
