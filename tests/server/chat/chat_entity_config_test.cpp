// Chat runs carry their entity's configuration: the primary agent's falls
// back to the user profile's tool permissions, an agent's row overrides it.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/definitions/entity_config.h"
#include "agent/run_request.h"
#include "db/entity_config_queries.h"
#include "db/profile_queries.h"
#include "db/store.h"
#include "server/chat/chat_run.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"
#include "tools/operation_policy_json.h"

namespace orvo::server {
namespace {

using nlohmann::json;

// Gives each test its own copy of a migrated database with one local user whose profile has shell
// off and web on. Those two values are what the primary agent falls back to, and an agent's own
// row has to win over them.
class ChatEntityConfig : public ::testing::Test {
protected:
    void SetUp() override {
        orvo::test::copy_migrated_db(dir_ / "orvo.db");
        auto opened = db::open_store((dir_ / "orvo.db").string());
        ASSERT_TRUE(opened) << opened.error().to_string();
        store_ = *opened;
        ASSERT_TRUE(db::ensure_local_user(*store_));
        ASSERT_TRUE(db::set_tool_permissions(*store_, R"({"shell":false,"web":true})"));
    }
    // Declared before the store, so it is destroyed after it: the fixture lets go of the database
    // before its folder goes away.
    orvo::test::TempDir dir_;
    std::shared_ptr<db::Store> store_;
};

// No entity row is written, so the permissions can only come from the profile. Grants that nobody
// set read as "inherit", and the optional fields stay unset.
TEST_F(ChatEntityConfig, ThePrimaryAgentsRunCarriesTheProfilesToolPermissions) {
    agent::RunRequest run;
    apply_entity_run_overrides(run, agent::resolve_entity_config(*store_, "main", "main"));
    EXPECT_EQ(run.permissions, (std::map<std::string, bool>{{"shell", false}, {"web", true}}));
    EXPECT_TRUE(run.allowed_paths.empty());
    EXPECT_EQ(run.resource_grants, (std::map<std::string, std::string>{{"browser", "inherit"}, {"screen", "inherit"}}));
    EXPECT_FALSE(run.model_preference);
    EXPECT_FALSE(run.operation_policy);
}

TEST_F(ChatEntityConfig, AnAgentsRowGivesItsOwnValues) {
    // Permissions, paths, grants and the policy are passed as JSON text inside strings, while the
    // model preference and the snippet are plain strings.
    json patch = {
        {"permissions", R"({"shell":true})"},        {"allowedPaths", R"(["/srv/work"])"},
        {"resourceGrants", R"({"browser":"deny"})"}, {"modelPreference", "openai/gpt-test"},
        {"personalitySnippet", "Be brief."},         {"operationPolicy", R"({"default":"blocked","operations":{}})"}};
    ASSERT_TRUE(db::update_entity_config(*store_, "agent", "a1", patch));
    agent::RunRequest run;
    apply_entity_run_overrides(run, agent::resolve_entity_config(*store_, "agent", "a1"));
    ASSERT_TRUE(run.permissions);
    // The profile says false for shell, so true shows that the agent's row was used.
    EXPECT_EQ(run.permissions->at("shell"), true);
    EXPECT_EQ(run.allowed_paths, (std::vector<std::string>{"/srv/work"}));
    // The row names only the browser; the screen is filled in as "inherit".
    EXPECT_EQ(run.resource_grants, (std::map<std::string, std::string>{{"browser", "deny"}, {"screen", "inherit"}}));
    EXPECT_EQ(run.model_preference, "openai/gpt-test");
    EXPECT_EQ(run.personality_snippet, "Be brief.");
    ASSERT_TRUE(run.operation_policy);
    EXPECT_EQ(run.operation_policy->default_policy, tools::OperationLevel::blocked);
}

// Without a configuration the paths already in the request must survive, not be reset to an empty
// list.
TEST_F(ChatEntityConfig, NoConfigurationLeavesTheRequestAsItIs) {
    agent::RunRequest run;
    run.allowed_paths = {"/kept"};
    apply_entity_run_overrides(run, std::nullopt);
    EXPECT_FALSE(run.permissions);
    EXPECT_EQ(run.allowed_paths, (std::vector<std::string>{"/kept"}));
}

}  // namespace
}  // namespace orvo::server
