// A marketplace product taken off this machine over a fake cloud and a
// real database and data folder: the cloud is told, each kind goes through
// its own removal, only marketplace agents are touched, and kinds with no
// removal here are refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "db/agent_queries.h"
#include "db/artifact_queries.h"
#include "db/integration_queries.h"
#include "db/provider_queries.h"
#include "db/store.h"
#include "db/workflow_queries.h"
#include "secrets/credential.h"
#include "server/marketplace/product_uninstall.h"
#include "support/env_guard.h"
#include "support/fake_cloud_server.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"

namespace orvo::server::test {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// Records what uninstall_product does to a machine: the parts hold a real store and temp data
// folder, while the removal and reload callbacks only append a line to `calls`. A test links the
// bot if it needs one, scripts the product detail the cloud will give, runs the uninstall, then
// compares `calls`, the folders on disk and the requests the cloud received. No callback deletes a
// file, so a folder that disappears was removed by uninstall_product itself. `calls` grows through
// a test and has to be cleared before the next comparison.
constexpr const char* kToken = "tok-uninstall";
constexpr const char* kBot = "3b2a1c0d-5e4f-4a6b-9c8d-7e6f5a4b3c2d";

orvo::test::ScriptedResponse json_reply(int status, const json& body) {
    return orvo::test::ScriptedResponse::text(status, body.dump(), "application/json");
}

struct ProductUninstall : ::testing::Test {
    orvo::test::TempDir tmp;
    orvo::test::EnvGuard env;
    orvo::test::FakeCloudServer cloud{kToken};
    std::shared_ptr<db::Store> store;
    ProductUninstallParts parts;
    std::vector<std::string> calls;  // the removals, in order

    ProductUninstall() {
        // The function-local static makes this run once per process, though gtest builds the
        // fixture anew for each test.
        static const bool keyed = secrets::init_encryptor(secrets::key_from_secret("uninstall-tests"));
        (void)keyed;
        // Both variables are settled here so that neither keeps a value from the surrounding
        // shell.
        env.set("ORVO_HOME", tmp.path().string());
        env.unset("ORVO_DATA_DIR");
        orvo::test::copy_migrated_db(tmp / "orvo.db");
        auto opened = db::open_store((tmp / "orvo.db").string());
        // The fatal ASSERT macros return from the function and cannot be used in a constructor, so
        // a failed open is recorded and `store` stays null.
        EXPECT_TRUE(opened);
        if (opened) store = *opened;
        // This assigns the whole struct, so the callbacks must be set after it or they would be
        // wiped.
        parts = {.store = store, .api_base_url = cloud.base_url(), .data_dir = tmp.path()};
        parts.remove_agent = [this](const std::string& id) -> types::Result<void> {
            calls.push_back("agent " + id);
            return {};
        };
        parts.remove_plugin = [this](std::string_view slug) -> types::Result<void> {
            calls.push_back("plugin " + std::string(slug));
            return {};
        };
        parts.remove_workflow = [this](const db::WorkflowRow& row) -> types::Result<void> {
            calls.push_back("workflow " + row.id);
            return {};
        };
        parts.remove_integration = [this](const std::string& id) -> types::Result<void> {
            calls.push_back("integration " + id);
            return {};
        };
        parts.reload_agents = [this] { calls.push_back("reload agents"); };
        parts.reload_skills = [this] { calls.push_back("reload skills"); };
    }
    // Provides the bot_id file and a profile whose key is the token the fake cloud was built with.
    // The ASSERT leaves link() alone, not the calling test.
    void link() {
        tmp.write("bot_id", kBot);
        db::AuthProfileFields f{.id = "orvo", .name = "OrvoAI", .provider = "orvoai", .api_key = kToken};
        ASSERT_TRUE(db::create_auth_profile(*store, f));
    }
    // uninstall_product is given just an id, so the kind and slug it acts on come from this
    // scripted answer.
    void detail(const std::string& id, const json& body) {
        cloud.script("GET", "/api/v1/skills/" + id, json_reply(200, body));
    }
    // The marker makes the folder non-empty, so a removal has to be recursive to succeed.
    void folder(const fs::path& rel) {
        fs::create_directories(tmp / rel);
        std::ofstream(tmp / rel / "marker") << "x";
    }
    // A failed query reads as false, the same as no matching row.
    bool pref(const std::string& id, const std::string& type) {
        auto all = db::list_artifact_update_prefs(*store);
        if (all)
            for (const auto& p : *all)
                if (p.artifact_id == id && p.artifact_type == type) return true;
        return false;
    }
};

TEST_F(ProductUninstall, NotLinkedRemovesNothingAndAsksNothing) {
    folder("orvo/skills/web-search");
    auto done = uninstall_product(parts, "sk1");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().error.to_string(), "no bot_id configured");
    EXPECT_EQ(done.error().status, 409) << "a state, not a fault";
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(fs::exists(tmp / "orvo/skills/web-search"));
    EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(ProductUninstall, EachKindGoesThroughItsOwnRemoval) {
    link();
    // The agent and the workflow carry the product's id as their own, while the two integrations
    // point to c1 through artifact_id. One connector uninstall therefore gives two calls.
    ASSERT_TRUE(db::create_agent(*store, "a1", "AGNT-ABCD-EF12", "My Agent", "", "", "", std::nullopt, std::nullopt));
    ASSERT_TRUE(db::create_workflow(*store, "w1", "WORK-ABCD-EF12", "Flow", "1.0.0", "{}", std::nullopt, std::nullopt));
    for (const char* name : {"x", "y"}) {
        const std::string id = std::string("i-") + name;
        ASSERT_TRUE(db::create_mcp_integration(
            *store, {.id = id, .name = name, .server_type = "http", .auth_type = "none", .artifact_id = "c1"}));
    }
    struct Case {
        const char* id;
        json detail;
        const char* folder;  // made first, gone after
        // Compared in order: for the agent, the row goes first and the reload follows.
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases{
        {"p1", {{"id", "p1"}, {"name", "GH"}, {"slug", "gh"}, {"type", "plugin"}}, nullptr, {"plugin gh"}},
        {"sk1", {{"id", "sk1"}, {"name", "Web Search"}, {"slug", "web-search"}, {"type", "skill"}},
         "orvo/skills/web-search", {"reload skills"}},
        {"a1", {{"id", "a1"}, {"name", "My Agent"}, {"slug", "my-agent"}, {"type", "agent"}}, "orvo/agents/my-agent",
         {"agent a1", "reload agents"}},
        {"w1", {{"id", "w1"}, {"name", "Flow"}, {"slug", "flow"}, {"type", "workflow"}}, nullptr, {"workflow w1"}},
        {"c1", {{"id", "c1"}, {"name", "Conn"}, {"slug", "conn"}, {"type", "connector"}}, nullptr,
         {"integration i-x", "integration i-y"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        calls.clear();
        const std::string type = c.detail["type"];
        // Seeds a version record first, so that the pref() check after the uninstall looks for
        // something that was put in.
        ASSERT_TRUE(db::record_artifact_local_version(*store, c.id, type, "1.0.0"));
        if (c.folder) folder(c.folder);
        detail(c.id, c.detail);
        auto done = uninstall_product(parts, c.id);
        ASSERT_TRUE(done) << done.error().error.to_string();
        EXPECT_EQ(*done, (json{{"success", true}}));
        EXPECT_EQ(calls, c.calls);
        if (c.folder) {
            EXPECT_FALSE(fs::exists(tmp / c.folder));
        }
        if (type == "skill" || type == "workflow" || type == "connector") {
            EXPECT_FALSE(pref(c.id, type));
        }
        // The cloud heard of it, with this bot's id only.
        bool told = false;
        // The product id in the target picks out this case's DELETE, and comparing the whole
        // parsed body makes an extra field fail.
        for (const auto& r : cloud.requests())
            if (r.method == "DELETE" && r.target == "/api/v1/products/" + std::string(c.id) + "/install")
                told = json::parse(r.body) == json{{"botId", kBot}};
        EXPECT_TRUE(told);
    }
}

TEST_F(ProductUninstall, OnlyMarketplaceAgentsAreTakenAndOtherKindsAreRefused) {
    link();
    // The user's own agent shares its name with a skill and an agent product.
    ASSERT_TRUE(db::create_agent(*store, "mine", "user", "Planner", "", "", "", std::nullopt, std::nullopt));
    folder("orvo/skills/planner");
    detail("s2", {{"id", "s2"}, {"name", "Planner"}, {"slug", "planner"}, {"type", "skill"}});
    ASSERT_TRUE(uninstall_product(parts, "s2"));
    // The skill is found by kind and slug, so the agent of the same name causes no agent call.
    EXPECT_EQ(calls, (std::vector<std::string>{"reload skills"}));
    EXPECT_FALSE(fs::exists(tmp / "orvo/skills/planner"));

    calls.clear();
    detail("a2", {{"id", "a2"}, {"name", "Planner"}, {"slug", "planner"}, {"type", "agent"}});
    ASSERT_TRUE(uninstall_product(parts, "a2"));
    // No agent row has the id a2, so remove_agent is not called; the uninstall still succeeds and
    // reloads.
    EXPECT_EQ(calls, (std::vector<std::string>{"reload agents"}));
    EXPECT_TRUE(*db::get_agent(*store, "mine"));

    calls.clear();
    folder("orvo/skills/pack");
    // The folder has the same slug as the refused product, so it would be the one to go if a kind
    // were mistaken for a skill.
    for (const char* type : {"collection", "theme"}) {
        detail("k1", {{"id", "k1"}, {"name", "Pack"}, {"slug", "pack"}, {"type", type}});
        auto refused = uninstall_product(parts, "k1");
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().error.is(types::CoreError::Kind::Validation));
        EXPECT_EQ(refused.error().error.message(), std::string("uninstall of '") + type + "' is not supported");
    }
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(fs::exists(tmp / "orvo/skills/pack"));

    // A slug that is not one folder name removes nothing outside.
    folder("outside");
    detail("s3", {{"id", "s3"}, {"name", "Evil"}, {"slug", "../../outside"}, {"type", "skill"}});
    // Seen from orvo/skills, the slug climbs two levels to the data folder and then names
    // `outside`, the folder made above. The uninstall reports success without deleting it.
    ASSERT_TRUE(uninstall_product(parts, "s3"));
    EXPECT_TRUE(fs::exists(tmp / "outside/marker"));
    detail("p2", {{"id", "p2"}, {"name", "Evil"}, {"slug", "../x"}, {"type", "plugin"}});
    auto plugin = uninstall_product(parts, "p2");
    // The fake remove_plugin succeeds on every call, so this error is raised without its help.
    ASSERT_FALSE(plugin);
    EXPECT_EQ(plugin.error().error.to_string(), "plugin '../x' not found");
}

}  // namespace
}  // namespace orvo::server::test
