// The tool-permission routes of an MCP integration over a real server and a
// real SQLite file, with one of the server's tools registered as a proxy.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/integration_queries.h"
#include "mcp/bridge.h"
#include "mcp/client.h"
#include "mcp/integrations.h"
#include "mcp/proxy_tool.h"
#include "secrets/credential_cipher.h"
#include "server/router_parts.h"
#include "store_server_fixture.h"
#include "test_app_state.h"
#include "tools/registry.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;

// Each test writes a permission block straight into the integration's row with SQL, calls the GET
// or PUT route, and compares the JSON answer and, for PUT, the text left in the column. The answer
// joins two sources that may disagree: the tool names come from the block's "known" list, the
// descriptions from the tool registry. SetUp has to fill state_ before it builds the server from
// that state's router parts.
constexpr const char* kId = "5d2b9a8e-2f4c-4b8e-9d61-7a0c3e5f1b22";
const std::string kPath = std::string("/integrations/") + kId + "/tool-permissions";

class ToolPermissionRoutes : public StoreServerTest {
protected:
    void SetUp() override {
        open_store_copy();
        state_.store() = store_;
        state_.tools() = tools::ToolRegistry::create();
        auto client = std::make_shared<mcp::McpClient>(
            std::make_shared<secrets::CredentialCipher>(secrets::key_from_secret("permissions test")));
        auto registrar = std::make_shared<mcp::RegistryRegistrar>(state_.tools());
        state_.mcp_bridge() = std::make_shared<mcp::McpBridge>(client, registrar);
        state_.integrations() = std::make_shared<mcp::IntegrationService>(store_, state_.mcp_bridge());
        // The service is built from the bridge and the bridge from the registrar, so the registrar
        // can only be given its service afterwards.
        registrar->set_service(state_.integrations());
        ASSERT_TRUE(db::create_mcp_integration(*store_, {kId, "My Notes", "http", std::string_view("https://notes.example/mcp"),
                                                         "oauth", std::nullopt, std::nullopt}));
        // Only "lookup" is registered, as if "write" had gone with a disconnect.
        registrar->register_mcp_proxy("mcp__my_notes__lookup", "lookup", "Looks a thing up", std::nullopt, kId);
        registrar_ = registrar;
        server_ = std::make_unique<RouterServer>(state_.default_router_parts());
    }
    // Returns the raw column text rather than parsed JSON, so comparisons also notice a change in
    // key order or spacing.
    std::optional<std::string> stored() { return opt_text("SELECT tool_permissions FROM mcp_integrations WHERE id = ?1", {kId}); }
    // There is no WHERE clause: the block goes into every row of the table, not only the one with
    // kId.
    void store_block(const std::string& text) { sql("UPDATE mcp_integrations SET tool_permissions = ?1", {text}); }

    std::shared_ptr<mcp::RegistryRegistrar> registrar_;
    TestAppState state_;
};

// A null column and text that does not parse give the same answer. "lookup" is registered but not
// listed, because registration alone does not put a tool in the list.
TEST_F(ToolPermissionRoutes, ANullBlockReadsAsAskWithNoTools) {
    EXPECT_EQ(ok_json(get(kPath)), json::parse(R"({"default":"ask","tools":[],"total":0})"));
    store_block("not json");
    EXPECT_EQ(ok_json(get(kPath)), json::parse(R"({"default":"ask","tools":[],"total":0})"));
    EXPECT_EQ(get("/integrations/nope/tool-permissions").status, 404);
}

TEST_F(ToolPermissionRoutes, ListsKnownToolsWithDescriptionOverrideAndEffectiveAccess) {
    // "lookup" has no setting, so its override is null and the default "allow" takes effect;
    // "write" has its own "deny", which wins over the default. "write" is not registered, hence
    // its null description.
    store_block(R"({"default":"allow","tools":{"write":"deny"},"known":["lookup","write"]})");
    EXPECT_EQ(ok_json(get(kPath)), json::parse(R"({"default":"allow","total":2,"tools":[
        {"description":"Looks a thing up","effective":"allow","name":"lookup","override":null},
        {"description":null,"effective":"deny","name":"write","override":"deny"}]})"));
}

TEST_F(ToolPermissionRoutes, PutReplacesDefaultAndSettingsAndKeepsKnown) {
    store_block(R"({"default":"allow","tools":{"write":"deny","lookup":"ask"},"known":["lookup","write"]})");
    // Leaving out "tools" counts as an empty map: the settings for both tools go, and each falls
    // back to the new default.
    auto answer = ok_json(put(kPath, R"({"default":"deny"})"));
    EXPECT_EQ(answer["total"], 2);
    for (const auto& t : answer["tools"]) {
        EXPECT_TRUE(t["override"].is_null());
        EXPECT_EQ(t["effective"], "deny");
    }
    EXPECT_EQ(stored(), std::string(R"({"default":"deny","tools":{},"known":["lookup","write"]})"));

    // A setting for a tool the server has not listed is kept, not listed.
    answer = ok_json(put(kPath, R"({"default":"ask","tools":{"later":"allow","write":"allow"},"extra":1})"));
    // The total counts the known names, so "later" does not raise it. The unrecognised "extra" is
    // accepted but does not reach the stored text.
    EXPECT_EQ(answer["total"], 2);
    EXPECT_EQ(answer["tools"][1]["override"], "allow");
    EXPECT_EQ(stored(), std::string(R"({"default":"ask","tools":{"later":"allow","write":"allow"},"known":["lookup","write"]})"));
}

// A malformed shape gives 422, a well-formed body with a bad word gives 400, and an unknown
// integration gives 404 even when the word is bad too. A repeated "default" key is refused instead
// of the last one winning.
TEST_F(ToolPermissionRoutes, RefusedBodiesChangeNothing) {
    const std::string before = R"({"default":"allow","tools":{"write":"deny"},"known":["lookup","write"]})";
    store_block(before);
    struct Case {
        std::string path;
        std::string body;
        int status;
        std::string error;  // empty: not compared
    } cases[] = {
        {kPath, R"({"default":"Allow"})", 400,
         "validation error: invalid default 'Allow' \u2014 expected allow, ask, or deny"},
        {kPath, R"({"default":"deny","tools":{"lookup":"maybe"}})", 400,
         "validation error: invalid access 'maybe' for tool 'lookup' \u2014 expected allow, ask, or deny"},
        {kPath, R"({"default":"deny","tools":{"lookup":""}})", 400,
         "validation error: invalid access '' for tool 'lookup' \u2014 expected allow, ask, or deny"},
        {"/integrations/nope/tool-permissions", R"({"default":"Allow"})", 404, "not found"},
        {kPath, R"({"tools":{}})", 422, ""},
        {kPath, R"({"default":"ask","tools":{"lookup":1}})", 422, ""},
        {kPath, R"({"default":"ask","default":"deny"})", 422, ""},
        {kPath, R"({"default":null})", 422, ""},
        {kPath, "not json", 400, ""},
    };
    for (const auto& c : cases) {
        auto res = put(c.path, c.body);
        EXPECT_EQ(res.status, c.status) << c.body;
        if (!c.error.empty()) {
            EXPECT_EQ(body_json(res)["error"], c.error) << c.body;
        }
        // Checked after each case, so a partial write is reported with its body. With "deny" and
        // "maybe", the valid new default must not be saved before the bad tool setting is found.
        EXPECT_EQ(stored(), before) << c.body;
    }
}

}  // namespace
}  // namespace orvo::server::test
