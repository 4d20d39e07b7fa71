// A proxy tool of a remote OAuth integration: a call refused with 401 renews
// the token at the local token endpoint and goes again with the new bearer;
// a renewal that fails marks the integration "needs_reauth".
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/integration_queries.h"
#include "db/store.h"
#include "mcp/bridge.h"
#include "mcp/client.h"
#include "mcp/integrations.h"
#include "mcp/proxy_tool.h"
#include "secrets/credential_cipher.h"
#include "support/fake_http_server.h"
#include "support/mcp/fake_mcp_http.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"
#include "tools/registry.h"

using nlohmann::json;
using orvo::test::ScriptedResponse;

namespace orvo::mcp {
namespace {

// Holds a whole integration: a database, a service, an MCP server that demands a bearer token and
// an endpoint that renews it. The members are initialised in the order declared, and that order
// matters: the client needs the cipher, the registrar the registry, and the bridge both client and
// registrar.
struct ProxyFixture : ::testing::Test {
    orvo::test::TempDir dir;
    std::shared_ptr<db::Store> store;
    std::shared_ptr<secrets::CredentialCipher> cipher =
        std::make_shared<secrets::CredentialCipher>(secrets::key_from_secret("proxy key"));
    std::shared_ptr<tools::ToolRegistry> registry = tools::ToolRegistry::create();
    std::shared_ptr<RegistryRegistrar> registrar = std::make_shared<RegistryRegistrar>(registry);
    std::shared_ptr<McpClient> client = std::make_shared<McpClient>(cipher);
    std::shared_ptr<McpBridge> bridge = std::make_shared<McpBridge>(client, registrar);
    std::shared_ptr<IntegrationService> service;
    orvo::test::FakeMcpHttpServer server{{.required_token = "t1"}};
    orvo::test::FakeHttpServer token_endpoint;
    std::string id = "aaaaaaaa-2222-4333-8444-555555555555";

    // Stores an integration with its OAuth state and a sealed token, then connects it. Each test
    // therefore starts with the proxies registered and "t1" accepted by the server.
    void SetUp() override {
        orvo::test::copy_migrated_db(dir / "orvo.db");
        auto s = db::open_store((dir / "orvo.db").string());
        ASSERT_TRUE(s);
        store = *s;
        service = std::make_shared<IntegrationService>(store, bridge);
        // The registrar gets its service late because the two depend on each other in a ring: the
        // service is built on the bridge, and the bridge on the registrar.
        registrar->set_service(service);
        ASSERT_TRUE(db::create_mcp_integration(*store, {id, "Remote", "http", std::string_view(server.url()), "oauth",
                                                        std::nullopt, std::nullopt}));
        // The token URL stored here leads to the local endpoint, so a renewal sends its request
        // there.
        ASSERT_TRUE(db::set_mcp_oauth_state(*store, id,
                                            {"state", "verifier", "client-1", std::nullopt, "https://example.com/authorize",
                                             token_endpoint.url("/token"), "http://localhost/cb"}));
        auto a = cipher->encrypt("t1");
        auto r = cipher->encrypt("refresh-1");
        // No expiry is stored with the token, so the date gives no reason to renew; in these tests
        // the server's 401 does.
        ASSERT_TRUE(db::replace_mcp_credential(*store, {id, "oauth_token", *a, std::string_view(*r), std::nullopt, std::nullopt}));
        auto row = db::get_mcp_integration(*store, id);
        ASSERT_TRUE(row && *row);
        // Connecting is what puts mcp__remote__tool_1 into the registry, where call_echo() looks
        // it up.
        auto outcome = service->connect_and_record(**row);
        ASSERT_EQ(outcome.kind, ConnectOutcome::Kind::Connected) << outcome.error;
    }

    // Calls the proxy the way an agent would, through the registry. The name is built as
    // mcp__<server>__<tool>, with "Remote" in lower case. A missing tool is recorded as a failure
    // and gives an empty result, since ASSERT cannot be used in a function that returns a value.
    tools::ToolResult call_echo() {
        auto tool = registry->find_tool("mcp__remote__tool_1");
        EXPECT_TRUE(tool);
        if (!tool) return {};
        return tool->execute(tools::ToolContext{}, json::object());
    }
};

TEST_F(ProxyFixture, RenewsAfterUnauthorizedAndCallsAgain) {
    // The connection was made with "t1"; from here on the server refuses it, so the next call
    // meets a 401.
    server.set_required_token("t2");
    token_endpoint.enqueue(ScriptedResponse::text(200, R"({"access_token":"t2"})", "application/json"));
    auto r = call_echo();
    EXPECT_FALSE(r.is_error) << r.content;
    EXPECT_EQ(r.content, "called tool_1");
    // The last request the server saw is the repeated one, and it has to carry the renewed token.
    EXPECT_EQ(server.http().requests().back().headers.value_or("authorization"), "Bearer t2");
    // Later calls keep the new token without another renewal.
    EXPECT_EQ(call_echo().content, "called tool_1");
    // Two calls but one renewal: only one answer was queued, and the second call must do without
    // another.
    EXPECT_EQ(token_endpoint.requests().size(), 1u);
}

TEST_F(ProxyFixture, FailedRenewalAsksForReauthorisation) {
    server.set_required_token("t2");
    token_endpoint.enqueue(ScriptedResponse::text(400, R"({"error":"invalid_grant"})", "application/json"));
    auto r = call_echo();
    EXPECT_TRUE(r.is_error);
    // The whole text is compared: it passes on the status and body of the endpoint's answer and
    // ends with what the user can do.
    EXPECT_EQ(r.content,
              "MCP authentication expired and refresh failed: refresh request failed: auth error: token refresh returned "
              "400 Bad Request: {\"error\":\"invalid_grant\"}. Reconnect the integration in settings.");
    // The row is read again from the database, because the status has to be stored and not just
    // reported in the result.
    auto row = db::get_mcp_integration(*store, id);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->connection_status, std::optional<std::string>("needs_reauth"));
}

TEST_F(ProxyFixture, ListingToolAndDisconnect) {
    auto mcp_tool = make_mcp_tool(bridge);
    auto listed = mcp_tool->execute(tools::ToolContext{}, json::object());
    EXPECT_EQ(listed.content,
              "1 connected MCP server(s). Discover a tool's schema with tool_search, then call its mcp__<server>__<tool> "
              "proxy:\n- remote (1 tools): call via mcp__remote__<tool> (e.g. mcp__remote__tool_1)");
    // The proxy is registered as deferred, which fits the advice in the listing to find its schema
    // through tool_search first.
    EXPECT_TRUE(registry->deferred_names().contains("mcp__remote__tool_1"));
    bridge->disconnect(id);
    // Disconnecting must take the proxies out of the registry too; otherwise a tool without a
    // connection could still be found.
    EXPECT_FALSE(registry->find_tool("mcp__remote__tool_1"));
    EXPECT_EQ(mcp_tool->execute(tools::ToolContext{}, json::object()).content,
              "No MCP servers connected. Add servers in Connectors settings.");
}

// The listing tool's documentation calls are cached per server; a proxy
// has no such key.
TEST(McpCallRules, ReferenceKeysOfTheListingTool) {
    // A null bridge is enough here, since only call_rules() is used and the tool is never
    // executed.
    const auto mcp_tool = make_mcp_tool(nullptr);
    // The key has the form mcp:<server>:<action>, with "unknown" where no server is given. The
    // action "call", a missing action and input that is not an object give no key.
    const std::vector<std::pair<json, std::optional<std::string>>> cases = {
        {{{"action", "help"}, {"server", "git"}}, "mcp:git:help"},
        {{{"action", "list"}}, "mcp:unknown:list"},
        {{{"action", "schema"}}, "mcp:unknown:schema"},
        {{{"action", "call"}, {"server", "git"}}, std::nullopt},
        {{{"server", "git"}}, std::nullopt},
        {json::array(), std::nullopt},
    };
    for (const auto& [input, key] : cases) EXPECT_EQ(mcp_tool->call_rules().reference_key(input), key) << input.dump();
}

}  // namespace
}  // namespace orvo::mcp
