// What "always" answers store, on a migrated database file.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/approvals/approval_grants.h"
#include "db/entity_config_queries.h"
#include "db/integration_queries.h"
#include "db/profile_queries.h"
#include "db/store.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"

namespace orvo::agent {
namespace {

using nlohmann::json;

// Stores "always" answers through the persist functions and reads them back with the ordinary
// query functions, so the comparison is with what really reached SQLite. Each test gets its own
// copy of the migrated database with the local user ensured. Within a test the steps run in order
// on that one database, and some expectations build on earlier writes. JSON columns are compared
// as exact text, key order included.
class ApprovalGrants : public ::testing::Test {
protected:
    void SetUp() override {
        orvo::test::copy_migrated_db(dir_ / "orvo.db");
        auto opened = db::open_store((dir_ / "orvo.db").string());
        ASSERT_TRUE(opened) << opened.error().to_string();
        store_ = *opened;
        ASSERT_TRUE(db::ensure_local_user(*store_));
    }
    // The assertions here only leave this helper; the calling test carries on after a failed
    // statement.
    void sql(const std::string& text) {
        auto conn = store_->get_conn();
        ASSERT_TRUE(conn) << conn.error().to_string();
        auto r = (*conn)->exec_batch(text);
        ASSERT_TRUE(r) << text << ": " << r.error().message;
    }
    // An absent profile and a NULL column both come back as nullopt, while a failed query also
    // fails the test.
    std::optional<std::string> profile_permissions() {
        auto p = db::get_user_profile(*store_);
        EXPECT_TRUE(p);
        return p && *p ? (*p)->tool_permissions : std::nullopt;
    }
    std::vector<std::string> approved() {
        auto l = db::get_approved_commands(*store_);
        EXPECT_TRUE(l);
        return l.value_or(std::vector<std::string>{});
    }

    // Declared before the store so that it is destroyed after it, once the database is no longer
    // held through this fixture.
    orvo::test::TempDir dir_;
    std::shared_ptr<db::Store> store_;
};

TEST_F(ApprovalGrants, AlwaysOnAShellCommandStoresItsApprovalKeyOnce) {
    struct Case {
        std::string command;
        std::optional<std::string> stored;
    };
    // The order matters: the second "ls -la /tmp" stores nothing only because the earlier one
    // already left "ls". Runs of spaces are squeezed, so "rm  -rf   build " is kept as "rm -rf
    // build".
    const std::vector<Case> cases = {
        {"git status --short", "git status"},  // a read-only subcommand: a prefix pattern
        {"ls -la /tmp", "ls"},
        {"rm  -rf   build ", "rm -rf build"},  // any other program: the exact command
        {"curl https://example.invalid", "curl https://example.invalid"},
        {"ls -la /tmp", std::nullopt},   // already there
        {"ls; rm -rf /", std::nullopt},  // chained: no key
        {"bash -c ls", std::nullopt},    // an interpreter
        {"./run.sh", std::nullopt},      // a path
    };
    std::vector<std::string> expected;
    for (const auto& tc : cases) {
        auto r = persist_approved_command(*store_, tc.command);
        ASSERT_TRUE(r) << r.error().to_string();
        // Storing nothing is a success with the value false, not an error.
        EXPECT_EQ(*r, tc.stored.has_value()) << tc.command;
        if (tc.stored) expected.push_back(*tc.stored);
        // The whole list is compared after each command, which catches an extra, lost or reordered
        // entry as well.
        EXPECT_EQ(approved(), expected) << tc.command;
    }
}

TEST_F(ApprovalGrants, CapabilityGrantSetsTheProfileAndReplacesAnUnreadableValue) {
    // Only "shell" is changed and "web" keeps its value. A value that is not a JSON object, be it
    // an array or broken text, is replaced by a fresh object.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, R"({"shell":true})"},
        {R"({"web":false,"shell":false})", R"({"shell":true,"web":false})"},
        {R"(["shell"])", R"({"shell":true})"},
        {"not json", R"({"shell":true})"},
    };
    // Each case first overwrites the column, so no case depends on the one before.
    for (const auto& [before, after] : cases) {
        if (before)
            ASSERT_TRUE(db::set_tool_permissions(*store_, *before));
        else
            sql("UPDATE user_profiles SET tool_permissions = NULL");
        auto r = persist_capability_grant(*store_, "shell");
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(profile_permissions(), after) << before.value_or("NULL");
    }
}

TEST_F(ApprovalGrants, CapabilityGrantChangesTheEntityRowThatSwitchedItOff) {
    ASSERT_TRUE(db::set_tool_permissions(*store_, R"({"shell":false})"));
    // The row holds its permissions as JSON text, hence a string inside the outer object. Both row
    // and profile start with shell off, which shows which of them the grant changes.
    ASSERT_TRUE(
        db::update_entity_config(*store_, "agent", "a1", json{{"permissions", R"({"shell":false,"web":true})"}}));
    ASSERT_TRUE(persist_capability_grant(*store_, "shell", GrantEntity{"agent", "a1"}));
    auto row = db::get_entity_config(*store_, "agent", "a1");
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->permissions, R"({"shell":true,"web":true})");
    EXPECT_EQ(profile_permissions(), R"({"shell":false})");  // other entities still ask
    // A row that leaves the category to the profile: the profile changes.
    ASSERT_TRUE(persist_capability_grant(*store_, "files", GrantEntity{"agent", "a1"}));
    EXPECT_EQ(profile_permissions(), R"({"files":true,"shell":false})");
    // No row at all: the profile.
    ASSERT_TRUE(persist_capability_grant(*store_, "shell", GrantEntity{"agent", "a2"}));
    EXPECT_EQ(profile_permissions(), R"({"files":true,"shell":true})");
}

TEST_F(ApprovalGrants, McpGrantAllowsTheToolAndKeepsTheRest) {
    db::NewMcpIntegration mcp{.id = "m1", .name = "git", .server_type = "stdio", .auth_type = "none"};
    ASSERT_TRUE(db::create_mcp_integration(*store_, mcp));
    // In the second case only push goes from deny to allow, while pull, the default and the known
    // list are carried over. With NULL or an array there is nothing to carry over, so the default
    // becomes "ask" and the known list is empty.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, R"({"default":"ask","tools":{"push":"allow"},"known":[]})"},
        {R"({"default":"allow","tools":{"push":"deny","pull":"ask"},"known":["pull","push"]})",
         R"({"default":"allow","tools":{"pull":"ask","push":"allow"},"known":["pull","push"]})"},
        {"[1,2]", R"({"default":"ask","tools":{"push":"allow"},"known":[]})"},
    };
    for (const auto& [before, after] : cases) {
        if (before)
            ASSERT_TRUE(db::set_mcp_tool_permissions(*store_, "m1", *before));
        else
            sql("UPDATE mcp_integrations SET tool_permissions = NULL WHERE id = 'm1'");
        ASSERT_TRUE(persist_mcp_tool_grant(*store_, "m1", "push"));
        auto stored = db::get_mcp_tool_permissions(*store_, "m1");
        ASSERT_TRUE(stored);
        EXPECT_EQ(*stored, after) << before.value_or("NULL");
    }
}

TEST_F(ApprovalGrants, AFailedWriteIsReportedAndLeavesTheStoredValue) {
    ASSERT_TRUE(db::set_tool_permissions(*store_, R"({"web":true})"));
    // The trigger aborts every update of user_profiles but leaves reads working, so the stored
    // value can still be checked afterwards.
    sql("CREATE TRIGGER no_profile_writes BEFORE UPDATE ON user_profiles BEGIN SELECT RAISE(ABORT, 'read-only'); END");
    EXPECT_FALSE(persist_capability_grant(*store_, "shell"));
    EXPECT_FALSE(persist_approved_command(*store_, "ls -la"));
    // The logging forms only report: the gate goes on and runs the call.
    remember_capability_grant(*store_, "s1", "shell");
    remember_approved_command(*store_, "s1", "ls -la");
    // No integration with this id was created, so the MCP form has no row to change either.
    remember_mcp_tool_grant(*store_, "s1", "missing", "push");
    EXPECT_EQ(profile_permissions(), R"({"web":true})");
    EXPECT_TRUE(approved().empty());
}

}  // namespace
}  // namespace orvo::agent
