// A connector's servers stored as integrations: a local command is held
// for approval and never started, an HTTP server is stored switched on, a
// second install updates the servers by name, and a changed command line
// is held again.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "db/integration_queries.h"
#include "db/store.h"
#include "mcp/bridge.h"
#include "mcp/client.h"
#include "mcp/connector_servers.h"
#include "mcp/integrations.h"
#include "mcp/proxy_tool.h"
#include "secrets/credential.h"
#include "secrets/credential_cipher.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"
#include "tools/registry.h"

namespace orvo::mcp {
namespace {
using json = nlohmann::json;
namespace fs = std::filesystem;

// Joins the real store, registry, client, bridge and service over a temporary database, so the
// tests see the rows an install really leaves. The directory is declared first and therefore
// destroyed last, after the members that use files in it.
struct ConnectorServers : ::testing::Test {
    orvo::test::TempDir dir;
    std::shared_ptr<db::Store> store;
    std::shared_ptr<secrets::CredentialCipher> cipher =
        std::make_shared<secrets::CredentialCipher>(secrets::key_from_secret("connector key"));
    std::shared_ptr<tools::ToolRegistry> registry = tools::ToolRegistry::create();
    std::shared_ptr<RegistryRegistrar> registrar = std::make_shared<RegistryRegistrar>(registry);
    std::shared_ptr<McpClient> client = std::make_shared<McpClient>(cipher);
    std::shared_ptr<McpBridge> bridge = std::make_shared<McpBridge>(client, registrar);
    // Empty until SetUp, because it needs the opened store.
    std::shared_ptr<IntegrationService> service;

    void SetUp() override {
        // A function-local static is initialised once per process, so the encryptor is set up by
        // the first test and not again by later ones.
        static const bool keyed = secrets::init_encryptor(secrets::key_from_secret("connector-servers-test"));
        (void)keyed;
        orvo::test::copy_migrated_db(dir / "orvo.db");
        auto s = db::open_store((dir / "orvo.db").string());
        ASSERT_TRUE(s);
        store = *s;
        service = std::make_shared<IntegrationService>(store, bridge);
        // The service needs the bridge and the bridge needs the registrar, so the registrar can
        // only be told of the service once all three exist.
        registrar->set_service(service);
    }
    // The local command would create the marker file if it ever ran, so the file's absence proves
    // it was not started. Another marker also makes another command line, which the last step of
    // the test relies on.
    json config(const std::string& marker) const {
        return {{"mcpServers",
                 {{"local", {{"command", "/bin/sh"}, {"args", {"-c", "touch " + (dir / marker).string()}},
                             {"env", {{"TOKEN", "x"}}}}},
                  {"remote", {{"url", "http://127.0.0.1:9/mcp"}}}}}};
    }
    db::McpIntegration row(const std::string& name) const {
        auto rows = db::list_mcp_integrations_by_artifact(*store, "c1");
        EXPECT_TRUE(rows);
        for (const auto& r : *rows)
            if (r.name == name) return r;
        // ASSERT macros cannot be used in a function that returns a value; this records the
        // failure and lets the caller go on with an empty row.
        ADD_FAILURE() << "no row " << name;
        return {};
    }
    std::size_t count() const {
        auto rows = db::list_mcp_integrations_by_artifact(*store, "c1");
        // A failed query counts as 0, which cannot pass for the 2 rows the test expects.
        return rows ? rows->size() : 0;
    }
};

TEST_F(ConnectorServers, ALocalCommandWaitsForApprovalAndASecondInstallUpdatesByName) {
    auto added = add_connector_servers(*service, config("ran"), "c1");
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(*added, 2u);
    EXPECT_EQ(row("local").is_enabled, 0);
    EXPECT_EQ(row("local").connection_status, std::string(kPendingApproval));
    EXPECT_EQ(row("remote").is_enabled, 1);
    EXPECT_FALSE(fs::exists(dir / "ran"));

    // The user approves; the same command line again stays approved.
    ASSERT_TRUE(db::update_mcp_integration(*store, row("local").id, {.is_enabled = true}));
    // Kept to show that the second install updates the row in place instead of replacing it.
    const std::string local_id = row("local").id;
    ASSERT_TRUE(add_connector_servers(*service, config("ran"), "c1"));
    EXPECT_EQ(count(), 2u);
    EXPECT_EQ(row("local").id, local_id);
    EXPECT_EQ(row("local").is_enabled, 1);

    // Another command line needs approval again.
    auto changed = add_connector_servers(*service, config("other"), "c1");
    // Only the marker inside the last argument differs, and that is enough to switch the approved
    // server off again.
    ASSERT_TRUE(changed);
    EXPECT_EQ(count(), 2u);
    EXPECT_EQ(row("local").is_enabled, 0);
    EXPECT_EQ(row("local").connection_status, std::string(kPendingApproval));
    EXPECT_FALSE(fs::exists(dir / "other"));
}

}  // namespace
}  // namespace orvo::mcp
