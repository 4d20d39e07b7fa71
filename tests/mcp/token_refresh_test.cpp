// Renewal of an integration's OAuth token against a local token endpoint,
// over a real SQLite file.
#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/integration_queries.h"
#include "db/store.h"
#include "mcp/bridge.h"
#include "mcp/client.h"
#include "mcp/integrations.h"
#include "mcp/proxy_tool.h"
#include "mcp_test_support.h"
#include "secrets/credential_cipher.h"
#include "support/fake_http_server.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"

using nlohmann::json;
using namespace std::chrono_literals;
using orvo::test::ScriptedResponse;

namespace orvo::mcp {
namespace {

// Sets up what a renewal needs and nothing more: stored credentials, the service and a local token
// endpoint. The bridge has no registrar and the integration's own URL is never connected to; the
// tests talk to the service directly.
struct RefreshFixture : ::testing::Test {
    orvo::test::TempDir dir;
    std::shared_ptr<db::Store> store;
    std::shared_ptr<secrets::CredentialCipher> cipher =
        std::make_shared<secrets::CredentialCipher>(secrets::key_from_secret("test key"));
    std::shared_ptr<McpClient> client = std::make_shared<McpClient>(cipher);
    std::shared_ptr<McpBridge> bridge = std::make_shared<McpBridge>(client, nullptr);
    std::shared_ptr<IntegrationService> service;
    orvo::test::FakeHttpServer endpoint;
    std::string id = "11111111-2222-4333-8444-555555555555";

    void SetUp() override {
        orvo::test::copy_migrated_db(dir / "orvo.db");
        auto s = db::open_store((dir / "orvo.db").string());
        ASSERT_TRUE(s);
        store = *s;
        service = std::make_shared<IntegrationService>(store, bridge);
        ASSERT_TRUE(db::create_mcp_integration(*store, {id, "Remote", "http", std::string_view("https://example.com/mcp"), "oauth",
                                                        std::nullopt, std::nullopt}));
        // The client secret is stored sealed, like the tokens, so a renewal has to decrypt it
        // before it can send it.
        auto secret = cipher->encrypt("client-secret");
        ASSERT_TRUE(db::set_mcp_oauth_state(*store, id,
                                            {"state", "verifier", "client-1", std::string_view(*secret),
                                             "https://example.com/authorize", endpoint.url("/token"), "http://localhost/cb"}));
        // An expiry of 0 lies in 1970, so the token counts as long expired from the start.
        store_token("old-access", "old-refresh", 0);
    }

    // Seals both tokens and replaces the stored credential, so a test can call it again to change
    // the expiry. A failing ASSERT in here leaves only this helper, not the test that called it.
    void store_token(const std::string& access, const std::string& refresh, std::int64_t expires_at) {
        auto a = cipher->encrypt(access);
        auto r = cipher->encrypt(refresh);
        ASSERT_TRUE(db::replace_mcp_credential(*store, {id, "oauth_token", *a, std::string_view(*r), expires_at, std::nullopt}));
    }

    // Reads the credential afresh on each call, so a test sees what was really written to the
    // database.
    db::McpCredential stored() {
        auto c = db::get_mcp_credential(*store, id, "oauth_token");
        EXPECT_TRUE(c && *c);
        return **c;
    }
};

TEST_F(RefreshFixture, SendsFormInOrderAndStoresRotatedTokenSealed) {
    endpoint.enqueue(ScriptedResponse::text(
        200, R"({"access_token":"new-access","expires_in":3600,"refresh_token":"new-refresh","scope":"read","token_type":"Bearer"})",
        "application/json"));
    // The client starts with the old token in hand; the last check of this test shows that the
    // renewal replaces it there as well as in the database.
    client->set_token(id, std::string("old-access"));
    auto token = service->refresh_mcp_token(id);
    ASSERT_TRUE(token) << token.error().text;
    EXPECT_EQ(*token, "new-access");
    auto reqs = endpoint.requests();
    ASSERT_EQ(reqs.size(), 1u);
    // The body is compared as one string, which fixes the order of the fields. The client proves
    // itself with the secret in the form, and therefore no Authorization header goes with it.
    EXPECT_EQ(reqs[0].body, "grant_type=refresh_token&refresh_token=old-refresh&client_id=client-1&client_secret=client-secret");
    EXPECT_FALSE(reqs[0].headers.contains("authorization"));
    auto c = stored();
    // The raw column must differ from the token, and the next line shows that it decrypts to it.
    EXPECT_NE(*c.refresh_token, "new-refresh");  // sealed
    EXPECT_EQ(*cipher->decrypt(*c.refresh_token), "new-refresh");
    EXPECT_EQ(*cipher->decrypt(c.credential_value), "new-access");
    EXPECT_EQ(c.scopes, std::optional<std::string>("read"));
    ASSERT_TRUE(c.expires_at);
    // expires_in is a duration, while the column holds a point in time: now + 3600. Five seconds
    // of slack cover the time between the renewal and this check.
    EXPECT_NEAR(static_cast<double>(*c.expires_at), static_cast<double>(std::time(nullptr) + 3600), 5.0);
    EXPECT_EQ(client->token(id), std::optional<std::string>("new-access"));  // the next request sends it
}

TEST_F(RefreshFixture, RefusedAndUnreadableAnswers) {
    // Three ways to fail: a refusing status, an answer without a token, and an answer whose token
    // is there but whose lifetime, 1.5, is not a whole number. The last one is rejected as a
    // whole, so the token "a" must not be stored.
    struct Case {
        ScriptedResponse answer;
        std::string error;
    } cases[] = {
        {ScriptedResponse::text(400, R"({"error":"invalid_grant"})", "application/json"),
         R"(refresh request failed: auth error: token refresh returned 400 Bad Request: {"error":"invalid_grant"})"},
        {ScriptedResponse::text(200, R"({"token_type":"Bearer"})", "application/json"),
         "refresh request failed: auth error: decode refresh response: missing field `access_token`"},
        {ScriptedResponse::text(200, R"({"access_token":"a","expires_in":1.5})", "application/json"),
         "refresh request failed: auth error: decode refresh response: `expires_in` is not a non-negative integer"},
    };
    // The cases share one database, so each of them also relies on the one before having left the
    // credential usable.
    for (auto& c : cases) {
        endpoint.enqueue(c.answer);
        auto token = service->refresh_mcp_token(id);
        ASSERT_FALSE(token);
        EXPECT_EQ(token.error().text, c.error);
        EXPECT_EQ(*cipher->decrypt(stored().credential_value), "old-access");  // left as it was
    }
}

TEST_F(RefreshFixture, ConcurrentRenewalsSendOneRequest) {
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    // The endpoint holds its answer back until release is set, which keeps the first renewal under
    // way for as long as the test needs.
    endpoint.set_handler([&](const orvo::test::RecordedRequest&) {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return release; });
        return ScriptedResponse::text(200, R"({"access_token":"shared"})", "application/json");
    });
    // Both start out holding an empty string, which already counts as success, so the comparisons
    // with "shared" below are what proves that each thread got the token.
    std::expected<std::string, RefreshError> a, b;
    std::thread first([&] { a = service->refresh_mcp_token(id); });
    // The second renewal starts only after the first one's request has arrived, so there is a
    // running renewal for it to join.
    ASSERT_TRUE(endpoint.wait_for_requests(1, 10s));
    std::thread second([&] { b = service->refresh_mcp_token(id); });
    // Waits up to 1000 x 5 ms until the second caller is counted as joined. Releasing the answer
    // earlier could let the first renewal finish before the second began, and then two requests
    // would be right.
    for (int i = 0; i < 1000 && service->renewals_joined() == 0; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(service->renewals_joined(), 1);
    {
        // The flag is changed under the mutex the handler waits with, so the change cannot slip in
        // between its check and its sleep.
        std::lock_guard lk(mu);
        release = true;
    }
    cv.notify_all();
    first.join();
    second.join();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, "shared");
    EXPECT_EQ(*b, "shared");
    EXPECT_EQ(endpoint.requests().size(), 1u);
    // The old refresh token stays when the answer brings none.
    EXPECT_EQ(*cipher->decrypt(*stored().refresh_token), "old-refresh");
}

TEST_F(RefreshFixture, TokenLookup) {
    auto row = db::get_mcp_integration(*store, id);
    ASSERT_TRUE(row && *row);
    // Far from expiry: the stored token, no request.
    store_token("current", "r", std::time(nullptr) + 3600);
    auto t = service->resolve_integration_token(**row);
    ASSERT_TRUE(std::holds_alternative<Token>(t));
    EXPECT_EQ(std::get<Token>(t).value, "current");
    // Due and refused: needs re-authorising.
    store_token("current", "r", std::time(nullptr) + 60);
    // The token has 60 seconds left and is not yet expired, but that is near enough to the end to
    // be renewed. The refused renewal then decides the outcome, although the stored token would
    // still be valid for a moment.
    endpoint.enqueue(ScriptedResponse::text(400, "{}", "application/json"));
    EXPECT_TRUE(std::holds_alternative<NeedsReauth>(service->resolve_integration_token(**row)));
    // A copy of the row is enough to try other kinds of authentication: the lookup goes by the
    // auth_type handed in.
    auto other = **row;
    other.auth_type = "none";
    EXPECT_TRUE(std::holds_alternative<NoToken>(service->resolve_integration_token(other)));
    other.auth_type = "api_key";
    // Only an "oauth_token" credential was ever stored for this integration, so a lookup for an
    // API key finds nothing and asks for authorisation.
    EXPECT_TRUE(std::holds_alternative<NeedsReauth>(service->resolve_integration_token(other)));
}

TEST(PermissionBlock, KeptInStepWithTools) {
    // Without an earlier block a new one is made: the default is "ask", the names are sorted and
    // no tool has a rule of its own.
    EXPECT_EQ(synced_permissions(std::nullopt, {"b", "a"}), std::optional<std::string>(R"({"default":"ask","known":["a","b"],"tools":{}})"));
    // An empty result means there is nothing to write. The same names in another order are not a
    // change.
    EXPECT_EQ(synced_permissions(R"({"default":"ask","known":["b","a"],"tools":{}})", {"a", "b"}), std::nullopt);
    // "gone" is no longer offered, so its rule goes. "c" is new and gets an explicit "ask", even
    // though the default is "allow": a tool that turns up later is not allowed silently. "a" was
    // known already and stays under the default.
    EXPECT_EQ(synced_permissions(R"({"default":"allow","known":["a"],"tools":{"gone":"deny"}})", {"a", "c"}),
              std::optional<std::string>(R"({"default":"allow","known":["a","c"],"tools":{"c":"ask"}})"));
    // With no tools left, the names and rules are emptied but the chosen default "deny" is kept.
    EXPECT_EQ(synced_permissions(R"({"default":"deny","known":["a"],"tools":{"a":"allow"}})", {}),
              std::optional<std::string>(R"({"default":"deny","known":[],"tools":{}})"));
}

TEST(ProxyArguments, JsonTextsBecomeValuesWhereTheSchemaSaysSo) {
    json schema = json::parse(R"({"properties":{"filter":{"type":"object"},"ids":{"type":["array","null"]},"name":{"type":"string"}}})");
    // Each value is a string that holds valid JSON, so whether it is converted depends on the
    // schema alone.
    json in = {{"filter", R"({"a":1})"}, {"ids", "[1,2]"}, {"name", "{\"x\":1}"}, {"other", "[1]"}};
    json out = coerce_json_string_arguments(schema, in);
    EXPECT_EQ(out["filter"], json({{"a", 1}}));
    // The schema gives a list of types here, and "array" among them is enough for the text to be
    // parsed.
    EXPECT_EQ(out["ids"], json({1, 2}));
    // The schema asks for a string, so the text stays as it is although it would parse.
    EXPECT_EQ(out["name"], "{\"x\":1}");
    // An argument the schema does not mention is passed on unchanged.
    EXPECT_EQ(out["other"], "[1]");
    json array_only = json::parse(R"({"properties":{"filter":{"type":"array"}}})");
    // The parsed value has to be of the wanted type as well: the text holds an object but the
    // schema wants an array, so the original string stays.
    EXPECT_EQ(coerce_json_string_arguments(array_only, {{"filter", R"({"a":1})"}})["filter"], R"({"a":1})");
}

}  // namespace
}  // namespace orvo::mcp
