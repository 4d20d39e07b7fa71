// Entity configuration resolution on a migrated database: the defaults
// (settings interval, profile tool permissions, HEARTBEAT.md), the row laid
// over them field by field with its overrides, the API's JSON form and the
// part a run takes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "agent/definitions/entity_config.h"
#include "db/store.h"
#include "support/env_guard.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"
#include "tools/operation_policy_json.h"

namespace orvo::agent::test {
namespace {

using nlohmann::json;

// Every test works on its own copy of a migrated database and its own home folder. It writes
// settings, a profile or an agent row through raw SQL and then reads the result through resolve().
// The fixture caches no result, so a test may change rows and resolve again, as the table of cases
// does.
class EntityConfigResolution : public ::testing::Test {
protected:
    void SetUp() override {
        orvo::test::copy_migrated_db(dir_ / "orvo.db");
        auto opened = db::open_store((dir_ / "orvo.db").string());
        ASSERT_TRUE(opened) << opened.error().to_string();
        store_ = *opened;
        // The home folder lies inside the temporary one, so a HEARTBEAT.md on the machine running
        // the tests cannot slip into the defaults. ORVO_DATA_DIR is cleared for the same reason: a
        // value from the caller's environment must not take part.
        env_.set("ORVO_HOME", (dir_ / "home").string());
        env_.unset("ORVO_DATA_DIR");
        // Zero is the common starting point, from which the heartbeat resolves as disabled. A test
        // that needs another interval overwrites this row.
        sql("UPDATE settings SET heartbeat_interval_minutes = 0 WHERE id = 1");
    }

    // A failed ASSERT leaves only this helper, not the test that called it. The failure is
    // recorded with the SQL text, and the test goes on.
    void sql(const std::string& text) {
        auto conn = store_->get_conn();
        ASSERT_TRUE(conn) << conn.error().to_string();
        auto r = (*conn)->exec_batch(text);
        ASSERT_TRUE(r) << text << ": " << r.error().message;
    }
    // An agent row 'a1' with the given column assignments.
    void row(const std::string& assignments) {
        // The insert names the keys alone, so columns absent from the assignments keep what the
        // schema gives them. An empty string leaves that bare row.
        sql("INSERT INTO entity_config (entity_type, entity_id) VALUES ('agent', 'a1')");
        if (!assignments.empty())
            sql("UPDATE entity_config SET " + assignments + " WHERE entity_type = 'agent' AND entity_id = 'a1'");
    }
    // The text is put between SQL quotes without escaping, so it may hold double quotes, as JSON
    // does, but no single quote.
    void tool_permissions(const std::string& text) {
        sql("INSERT INTO users (id, email, password_hash) VALUES ('u1', 'u1@example.invalid', '')");
        sql("INSERT INTO user_profiles (user_id, tool_permissions, created_at, updated_at) VALUES ('u1', '" + text +
            "', 1, 1)");
    }
    // For tests that expect a configuration. ASSERT cannot be used in a function that returns a
    // value, so a missing result is recorded as a failure and replaced by an empty configuration.
    // Tests that expect no result call resolve_entity_config themselves.
    EffectiveEntityConfig resolve() {
        auto c = resolve_entity_config(*store_, "agent", "a1");
        EXPECT_TRUE(c.has_value());
        return c.value_or(EffectiveEntityConfig{});
    }

    // Members are destroyed in reverse order, so the store is let go and the environment restored
    // before the folder is removed. Keep this one first.
    orvo::test::TempDir dir_;
    orvo::test::EnvGuard env_;
    std::shared_ptr<db::Store> store_;
};

TEST_F(EntityConfigResolution, WithNothingStoredEveryFieldTakesItsDefault) {
    // The whole object is compared, so a surplus member fails as much as a missing one. Unset
    // fields take two forms: modelPreference and personalitySnippet appear as null, while
    // operationPolicy and learningMode are left out.
    json j = entity_config_json(resolve());
    EXPECT_EQ(j, json::parse(R"({"allowedPaths":[],"entityId":"a1","entityType":"agent","heartbeatContent":"",
        "heartbeatEnabled":false,"heartbeatIntervalMinutes":0,"heartbeatWindow":null,"modelPreference":null,
        "multiChat":false,"overrides":{},"permissions":{},"personalitySnippet":null,"pinned":false,
        "resourceGrants":{"browser":"inherit","screen":"inherit"}})"));
    EXPECT_EQ(j.dump().find("learningMode"), std::string::npos);
}

TEST_F(EntityConfigResolution, DefaultsComeFromSettingsProfileAndHeartbeatFile) {
    sql("UPDATE settings SET heartbeat_interval_minutes = 30 WHERE id = 1");
    tool_permissions(R"({"shell":true,"web":false})");
    dir_.write("home/HEARTBEAT.md", "check the inbox\n");
    EffectiveEntityConfig c = resolve();
    // No enabled flag is stored anywhere here; it follows from the settings interval, where 30
    // gives true and the fixture's 0 gives false.
    EXPECT_TRUE(c.heartbeat_enabled);
    EXPECT_EQ(c.heartbeat_interval_minutes, 30);
    EXPECT_EQ(c.heartbeat_content, "check the inbox\n");
    EXPECT_EQ(c.permissions, (std::map<std::string, bool>{{"shell", true}, {"web", false}}));
    // Values that come from settings, profile or file are defaults and so do not count as
    // overrides.
    EXPECT_TRUE(c.overrides.empty());
}

TEST_F(EntityConfigResolution, ProfilePermissionsThatAreNotAnObjectOfBooleansAreIgnored) {
    // The number 1 is not converted to true; the permissions stay empty.
    tool_permissions(R"({"shell":1})");
    EXPECT_TRUE(resolve().permissions.empty());
}

// The interval is text because it is pasted into an SQL statement, and the assignments go to row()
// unchanged.
struct RowCase {
    const char* name;
    const char* settings_interval;
    const char* assignments;
    const char* expected;  // members of the JSON form that must match
};

TEST_F(EntityConfigResolution, TheRowIsLaidOverTheDefaultsFieldByField) {
    // In the first case the settings interval of 30 makes the default enabled, and the row then
    // sets the interval to 0. Enabled stays true, because it comes from the default interval and
    // is not worked out again from the row's. An override is listed only where the row gave a
    // usable value: half a window, unreadable JSON or an empty path list lists none.
    const RowCase cases[] = {
        {"interval only keeps enabled from the default", "30", "heartbeat_interval_minutes = 0",
         R"({"heartbeatEnabled":true,"heartbeatIntervalMinutes":0,"overrides":{"heartbeatIntervalMinutes":true}})"},
        {"enabled with a zero default interval", "0", "heartbeat_enabled = 1",
         R"({"heartbeatEnabled":true,"heartbeatIntervalMinutes":0,"overrides":{"heartbeatEnabled":true}})"},
        {"half a window is none", "0", "heartbeat_window_start = '09:00'",
         R"({"heartbeatWindow":null,"overrides":{}})"},
        {"a full window, empty texts included", "0", "heartbeat_window_start = '', heartbeat_window_end = '17:00'",
         R"({"heartbeatWindow":["","17:00"],"overrides":{"heartbeatWindow":true}})"},
        {"empty content wins over the file", "0", "heartbeat_content = ''",
         R"({"heartbeatContent":"","overrides":{"heartbeatContent":true}})"},
        {"empty model preference is none", "0", "model_preference = '', personality_snippet = ''",
         R"({"modelPreference":null,"personalitySnippet":null,"overrides":{}})"},
        {"model preference and snippet", "0", "model_preference = 'm', personality_snippet = 'p'",
         R"({"modelPreference":"m","personalitySnippet":"p","overrides":{"modelPreference":true,
             "personalitySnippet":true}})"},
        {"empty operation policy is kept", "0", "operation_policy = '', learning_mode = 'staged'",
         R"({"operationPolicy":"","learningMode":"staged","overrides":{"operationPolicy":true,
             "learningMode":true}})"},
        {"unreadable permissions", "0", "permissions = 'not json'", R"({"permissions":{},"overrides":{}})"},
        {"grants over the inherit defaults", "0", R"(resource_grants = '{"screen":"deny"}')",
         R"({"resourceGrants":{"browser":"inherit","screen":"deny"},"overrides":{"resourceGrants":true}})"},
        {"grants of the wrong kind", "0", R"(resource_grants = '{"screen":1}')",
         R"({"resourceGrants":{"browser":"inherit","screen":"inherit"},"overrides":{}})"},
        {"an empty path list", "0", "allowed_paths = '[]'", R"({"allowedPaths":[],"overrides":{}})"},
        {"paths", "0", R"(allowed_paths = '["/srv/a"]')",
         R"({"allowedPaths":["/srv/a"],"overrides":{"allowedPaths":true}})"},
        {"paths with a non-text", "0", R"(allowed_paths = '["/srv/a", 3]')", R"({"allowedPaths":[],"overrides":{}})"},
        {"pinned and multi chat add no override", "0", "pinned = 1, multi_chat = 2",
         R"({"pinned":true,"multiChat":true,"overrides":{}})"},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one database, so the previous row has to go before row() inserts the
        // same key again. The settings interval is also written in each round, or the 30 of the
        // first case would carry over.
        sql("DELETE FROM entity_config WHERE entity_type = 'agent'");
        sql(std::string("UPDATE settings SET heartbeat_interval_minutes = ") + c.settings_interval + " WHERE id = 1");
        row(c.assignments);
        const json got = entity_config_json(resolve());
        const json expected = json::parse(c.expected);
        // Only the listed members are compared, but each of them in full, so an unexpected entry
        // in "overrides" fails. An absent member reads as null, which means an expected null does
        // not tell the two apart.
        for (const auto& [key, want] : expected.items()) EXPECT_EQ(got.value(key, json()), want) << key;
    }
}

TEST_F(EntityConfigResolution, RowPermissionsReplaceDefaultsOfTheSameNameOnly) {
    tool_permissions(R"({"shell":true,"web":true})");
    // The profile gives shell and web as true, the row gives web as false and adds media. Shell
    // survives, web flips and media joins. The override is one entry for the whole field, not one
    // for each tool.
    row(R"(permissions = '{"web":false,"media":true}')");
    EffectiveEntityConfig c = resolve();
    EXPECT_EQ(c.permissions, (std::map<std::string, bool>{{"media", true}, {"shell", true}, {"web", false}}));
    EXPECT_EQ(c.overrides, (std::map<std::string, bool>{{"permissions", true}}));
}

TEST_F(EntityConfigResolution, AFailingSettingsQueryGivesNoConfigurationEvenWithARow) {
    row("model_preference = 'm'");
    // The row is still readable, but without the settings query there is no default to lay it
    // over, so both functions give nothing.
    sql("DROP TABLE settings");
    EXPECT_FALSE(resolve_entity_config(*store_, "agent", "a1").has_value());
    EXPECT_FALSE(load_entity_config(*store_, "agent", "a1").has_value());
}

TEST_F(EntityConfigResolution, AFailingRowQueryIsNoRowForResolutionButAnErrorForTheStrictLoad) {
    sql("UPDATE settings SET heartbeat_interval_minutes = 5 WHERE id = 1");
    // Renaming the table makes the row query fail while settings stay readable. Resolution then
    // falls back to the defaults, here the interval of 5, and gives no sign of the failure. A
    // caller that must tell a failed query from an absent row needs load_entity_config.
    sql("ALTER TABLE entity_config RENAME TO entity_config_gone");
    auto c = resolve_entity_config(*store_, "agent", "a1");
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->heartbeat_interval_minutes, 5);
    EXPECT_TRUE(c->overrides.empty());
    EXPECT_FALSE(load_entity_config(*store_, "agent", "a1").has_value());
}

TEST_F(EntityConfigResolution, RunOverridesCopyTheSixFieldsAndReadThePolicy) {
    // Having no configuration at all gives the same value as a default-constructed set of
    // overrides.
    EXPECT_EQ(entity_run_overrides(std::nullopt), EntityRunOverrides{});
    row(R"(allowed_paths = '["/srv"]', model_preference = 'm', operation_policy = '{"default":"blocked"}')");
    EntityRunOverrides o = entity_run_overrides(resolve());
    EXPECT_EQ(o.allowed_paths, std::vector<std::string>{"/srv"});
    EXPECT_EQ(o.model_preference, "m");
    EXPECT_EQ(o.personality_snippet, std::nullopt);
    // The row sets no grants; the two are the inherit defaults for browser and screen, which are
    // copied along.
    EXPECT_EQ(o.resource_grants.size(), 2u);
    // The configuration holds the policy as text, and it becomes a typed value only on this step,
    // where "blocked" turns into OperationLevel::blocked.
    ASSERT_TRUE(o.operation_policy.has_value());
    EXPECT_EQ(o.operation_policy->default_policy, tools::OperationLevel::blocked);
}

}  // namespace
}  // namespace orvo::agent::test
