// Connector and account-connect codes: the detail's MCP configuration
// (an object, or a string holding one) handed to the connections side, the
// version recorded, and each failure with its own text.
#include <gtest/gtest.h>

#include "code_install_fixture.h"
#include "comm/cloud/cloud_client.h"
#include "db/artifact_queries.h"
#include "tools/install/updates_apply.h"

namespace orvo::tools {
namespace {
using json = nlohmann::json;
using testing::json_reply;

// Runs the code installer and the update applier against a scripted cloud, with the connections
// side replaced by a callback that records what it is given. The fixture's add_servers fills
// configs, and script() sets the two cloud replies a connector code needs. The tests then compare
// configs, the outcome's text, the stored preferences or the events sent. The connect test puts
// its own callback in services and needs no cloud reply, so callbacks have to be in place before
// the installer is called.
constexpr const char* kCode = "CONN-ABCD-EF12";

// Two entries, one with a command and one with a url, so the reported count has to be 2 and an
// equal copy in configs shows that both forms arrive unchanged.
const json kConfig = {{"mcpServers", {{"a", {{"command", "x"}}}, {"b", {{"url", "http://127.0.0.1:9"}}}}}};

struct ConnectorCodeInstall : testing::LinkedCloud {
    // Filled in call order. Each test gets a new fixture and so an empty list; within a test it
    // grows until the test clears it.
    std::vector<json> configs;

    ConnectorCodeInstall() {
        services.connectors.add_servers = [this](const json& config,
                                                 std::string_view id) -> std::expected<std::size_t, InstallError> {
            EXPECT_EQ(id, "c1");
            configs.push_back(config);
            // The key is checked first because operator[] on a const json must not be given a
            // missing key. A config that is no object also ends up as null here and counts as 0
            // servers. This callback never returns an error, so the texts about missing servers
            // come from its caller.
            const json* servers = config.contains("mcpServers") ? &config["mcpServers"] : nullptr;
            return servers && servers->is_object() ? servers->size() : 0;
        };
    }
    void script(const json& detail) {
        cloud.script("POST", "/api/v1/codes/redeem", testing::redeemed("c1", "C", "connector", kCode));
        cloud.script("GET", "/api/v1/skills/c1", json_reply(200, detail));
    }
};

TEST_F(ConnectorCodeInstall, TheConfigurationAsObjectOrAsTextGivesTheSameServers) {
    // json(kConfig.dump()) is a JSON string holding the text, not a parsed object, so the second
    // round covers a manifest sent as text.
    for (const json& manifest : {kConfig, json(kConfig.dump())}) {
        script({{"id", "c1"}, {"version", "1.4.0"}, {"manifest", manifest}});
        auto outcome = run_code_installer(services, qapp::InstallCodeKind::Connector, kCode);
        ASSERT_TRUE(outcome) << outcome.error().message();
        EXPECT_EQ(outcome->message, "Added MCP connection \"C\": 2 server(s)");
        EXPECT_EQ(outcome->artifact_id, "c1");
    }
    ASSERT_EQ(configs.size(), 2u);
    EXPECT_EQ(configs[0], kConfig);
    EXPECT_EQ(configs[1], kConfig);
    auto prefs = db::list_artifact_update_prefs(*store);
    ASSERT_TRUE(prefs);
    // Two installs of the same artifact leave one row, not two.
    ASSERT_EQ(prefs->size(), 1u);
    EXPECT_EQ((*prefs)[0].artifact_type, "connector");
    EXPECT_EQ((*prefs)[0].local_version, "1.4.0");
}

TEST_F(ConnectorCodeInstall, EachFailureHasItsOwnText) {
    struct Case {
        const char* what;
        json detail;
        std::string error;
    };
    // The errors are compared as prefixes because the parser's own words follow "not valid JSON:
    // ".
    const std::vector<Case> cases{
        {"no manifest", {{"id", "c1"}}, "connector 'C' has no MCP config"},
        {"not JSON", {{"id", "c1"}, {"manifest", "{nope"}}, "connector config is not valid JSON: "},
        {"no servers", {{"id", "c1"}, {"manifest", {{"mcpServers", json::object()}}}},
         "connector 'C' has no valid MCP servers in its config"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        script(c.detail);
        auto outcome = run_code_installer(services, qapp::InstallCodeKind::Connector, kCode);
        ASSERT_FALSE(outcome);
        EXPECT_TRUE(outcome.error().message().starts_with(c.error)) << outcome.error().message();
    }
    // Only the redeem call gets a new reply: it fails before any detail is needed, and its text
    // begins with the step that failed.
    cloud.script("POST", "/api/v1/codes/redeem", json_reply(500, {{"error", "down"}}));
    auto outcome = run_code_installer(services, qapp::InstallCodeKind::Connector, kCode);
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().message().starts_with("redeem connection code: ")) << outcome.error().message();
}

// An applied update stores the servers of the newer detail by name (the
// connections side keeps the approvals); a detail without servers fails.
TEST_F(ConnectorCodeInstall, AnAppliedUpdateStoresTheNewServersOrFailsWithItsText) {
    auto client = comm::cloud_client_from_settings(*store, cloud.base_url());
    ASSERT_TRUE(client) << client.error().text();
    std::vector<std::pair<std::string, json>> events;
    // Set before updates is built from services, so that the applier's events reach this list.
    services.events = [&](std::string_view type, const json& data) { events.emplace_back(type, data); };
    const ArtifactUpdateServices updates{.install = services};
    const db::ArtifactUpdatePref row{.artifact_id = "c1", .artifact_type = "connector", .local_version = "1.0.0",
                                     .remote_version = "1.1.0"};
    struct Case {
        const char* what;
        json detail;
        std::string error;  // empty: applied
    };
    // An update starts from a stored row without redeeming a code, so the text names the id c1
    // where an install names the connector 'C'.
    const std::vector<Case> cases{
        {"servers", {{"id", "c1"}, {"version", "1.1.0"}, {"manifest", kConfig.dump()}}, ""},
        {"no manifest", {{"id", "c1"}, {"version", "1.1.0"}}, "connector c1 has no MCP config"},
        {"no servers", {{"id", "c1"}, {"version", "1.1.0"}, {"manifest", json::object()}},
         "connector config has no valid MCP servers"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both lists are emptied so that the counts below belong to this case alone.
        events.clear();
        configs.clear();
        cloud.script("GET", "/api/v1/skills/c1", json_reply(200, c.detail));
        apply_artifact_update(updates, **client, row);
        // The outcome is read from the events: one for each run, whether it was applied or failed.
        ASSERT_EQ(events.size(), 1u);
        if (c.error.empty()) {
            EXPECT_EQ(events[0].first, "artifact_update_applied");
            ASSERT_EQ(configs.size(), 1u);
            EXPECT_EQ(configs[0], kConfig);
        } else {
            EXPECT_EQ(events[0], (std::pair<std::string, json>{"artifact_update_failed",
                                                               {{"id", "c1"}, {"type", "connector"}, {"error", c.error}}}));
        }
    }
}

TEST_F(ConnectorCodeInstall, AConnectCodeGoesToTheAccountLink) {
    std::string seen;
    services.connect = [&](std::string_view code) -> std::expected<std::string, InstallError> {
        // Copied into a string, since the view need not outlive the call. The lower-case code must
        // arrive as it was typed.
        seen = code;
        return "4a7d1c2e-9b3f-4e51-8c6a-2f0d9e7b1a35";
    };
    auto outcome = run_code_installer(services, qapp::InstallCodeKind::Connect, "orvo-ab12-cd34");
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(seen, "orvo-ab12-cd34");
    // The message shows the returned id only up to its first hyphen.
    EXPECT_EQ(outcome->message, "Connected to OrvoAI (bot: 4a7d1c2e)");
    // Linking an account installs no artifact, so there is no name or id to report.
    EXPECT_FALSE(outcome->artifact_name);
    EXPECT_FALSE(outcome->artifact_id);

    services.connect = [](std::string_view) -> std::expected<std::string, InstallError> {
        return std::unexpected(InstallError::failed("redeem failed: bad code"));
    };
    auto failed = run_code_installer(services, qapp::InstallCodeKind::Connect, "ORVO-AB12-CD35");
    ASSERT_FALSE(failed);
    // The callback's text comes through whole, with no step put before it.
    EXPECT_EQ(failed.error().message(), "redeem failed: bad code");
}

}  // namespace
}  // namespace orvo::tools
