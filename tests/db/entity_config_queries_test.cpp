// Entity configuration: reading, the heartbeat listing and the camelCase
// patch (absent keeps, null clears, numbers, texts and JSON values) applied
// in one transaction, on a migrated database.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/entity_config_queries.h"
#include "query_fixture.h"

namespace orvo::db::test {
namespace {

using nlohmann::json;

class EntityConfigQueries : public QueryTest {
protected:
    // The default type and id name the same row that `column` reads, so a test can patch and then
    // look at the raw storage. The error text is built only when the check fails, so a good result
    // is never asked for its error.
    EntityConfig patch(std::string_view text, std::string_view type = "agent", std::string_view id = "a1") {
        auto r = update_entity_config(store(), type, id, json::parse(text));
        EXPECT_TRUE(r) << text << ": " << r.error().to_string();
        return r ? *r : EntityConfig{};
    }
    // SQL `quote()` makes the stored type visible: 45 is an integer, '45' would be text, and NULL
    // is not mistaken for an empty text. The column name is joined into the statement because SQL
    // parameters cannot stand for names.
    std::string column(std::string_view col) {
        return text("SELECT quote(" + std::string(col) +
                    ") FROM entity_config WHERE entity_type = 'agent' AND entity_id = 'a1'");
    }
};

TEST_F(EntityConfigQueries, TheMainRowIsSeededPinnedAndHasNoHeartbeat) {
    auto main = get_entity_config(store(), "main", "main");
    ASSERT_TRUE(main && main->has_value());
    EXPECT_EQ((*main)->pinned, 1);
    // Null, neither on nor off, and the heartbeat listing leaves such a row out.
    EXPECT_EQ((*main)->heartbeat_enabled, std::nullopt);
    EXPECT_TRUE(list_heartbeat_entity_configs(store())->empty());
    EXPECT_FALSE(get_entity_config(store(), "agent", "nobody")->has_value());
}

TEST_F(EntityConfigQueries, AnEmptyPatchCreatesTheRowOnceAndThenChangesNothing) {
    EntityConfig c = patch("{}");
    EXPECT_EQ(c.entity_type, "agent");
    EXPECT_EQ(c.pinned, 0);
    EXPECT_EQ(c.multi_chat, 0);
    EXPECT_EQ(c.permissions, std::nullopt);
    EXPECT_GT(c.created_at, 0);
    // A known stamp of 5 exposes any later write that would renew it.
    sql("UPDATE entity_config SET updated_at = 5 WHERE entity_id = 'a1'");
    // Patches that are not objects and keys not spelled in exact camelCase are ignored without an
    // error; `patch` itself checks that each call succeeds.
    for (const char* p : {"{}", "[1,2]", "\"text\"", "null", R"({"heartbeat_enabled":1,"HeartbeatEnabled":1})"}) {
        EntityConfig again = patch(p);
        EXPECT_EQ(again.updated_at, 5) << p;
        EXPECT_EQ(again.heartbeat_enabled, std::nullopt) << p;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM entity_config WHERE entity_id = 'a1'"), 1);
}

TEST_F(EntityConfigQueries, ValuesAreWrittenByTheirJsonType) {
    struct Case {
        const char* patch;
        const char* column;
        const char* stored;  // SQL quote() of the column afterwards
    };
    // The cases run in order on one row. 45 is written once, and the bare numbers 30.5, 1e2 and
    // the one too big for a signed 64-bit integer leave it there; had 1e2 been applied, the column
    // would read 100. The text "60" is accepted and stored as an integer. Objects are stored as
    // compact text with sorted keys, so "browser" comes before "screen", and the number 7 becomes
    // text in a text column.
    for (const Case& c : {
             Case{R"({"heartbeatEnabled":true})", "heartbeat_enabled", "1"},
             Case{R"({"heartbeatEnabled":false})", "heartbeat_enabled", "0"},
             Case{R"({"heartbeatEnabled":null})", "heartbeat_enabled", "NULL"},
             Case{R"({"heartbeatIntervalMinutes":45})", "heartbeat_interval_minutes", "45"},
             Case{R"({"heartbeatIntervalMinutes":30.5})", "heartbeat_interval_minutes", "45"},
             Case{R"({"heartbeatIntervalMinutes":45.0})", "heartbeat_interval_minutes", "45"},
             Case{R"({"heartbeatIntervalMinutes":1e2})", "heartbeat_interval_minutes", "45"},
             Case{R"({"heartbeatIntervalMinutes":18446744073709551615})", "heartbeat_interval_minutes", "45"},
             Case{R"({"heartbeatIntervalMinutes":"60"})", "heartbeat_interval_minutes", "60"},
             Case{R"({"resourceGrants":{"screen":"allow","browser":"deny"}})", "resource_grants",
                  R"('{"browser":"deny","screen":"allow"}')"},
             Case{R"({"allowedPaths":["/a", "/b"]})", "allowed_paths", R"('["/a","/b"]')"},
             Case{R"({"modelPreference":7})", "model_preference", "'7'"},
             Case{R"({"learningMode":"staged","operationPolicy":{"shell":"approval"}})", "learning_mode", "'staged'"},
             Case{R"({"personalitySnippet":""})", "personality_snippet", "''"},
             Case{R"({"pinned":true,"multiChat":1})", "pinned", "1"},
         }) {
        patch(c.patch);
        EXPECT_EQ(column(c.column), c.stored) << c.patch;
    }
    // Two cases patched a second key that the loop did not read, so those columns are checked
    // here. The grants also show that later patches left an absent key alone.
    EntityConfig c = patch("{}");
    EXPECT_EQ(c.multi_chat, 1);
    EXPECT_EQ(c.operation_policy, R"({"shell":"approval"})");
    EXPECT_EQ(c.resource_grants, R"({"browser":"deny","screen":"allow"})");
}

TEST_F(EntityConfigQueries, IdentityAndHeartbeatStampCannotBePatched) {
    EntityConfig before = patch("{}");
    // The snake_case `entity_id` is tried next to the camelCase names. The call still succeeds,
    // and comparing whole rows shows that none of the five keys got through.
    EntityConfig after = patch(R"({"id":99,"entityType":"main","entity_id":"x","createdAt":1,"lastHeartbeatAt":"t"})");
    EXPECT_EQ(after, before);
}

TEST_F(EntityConfigQueries, ARefusedTypeWritesNothing) {
    auto before = count("SELECT COUNT(*) FROM entity_config");
    // The refusal does not come as a validation error: it shows only when the row cannot be found
    // after the upsert step. The unchanged count proves that nothing was inserted.
    for (const char* type : {"role", "user"}) {
        auto r = update_entity_config(store(), type, "a1", json::parse(R"({"pinned":true})"));
        ASSERT_FALSE(r) << type;
        EXPECT_EQ(r.error().to_string(), "database error: entity_config row missing after upsert");
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM entity_config"), before);
}

TEST_F(EntityConfigQueries, AValueAnIntegerColumnCannotHoldIsRefusedWhole) {
    // Known values, 30 and a stamp of 5, so that a partly applied patch shows in the row
    // afterwards.
    patch(R"({"heartbeatIntervalMinutes":30})");
    sql("UPDATE entity_config SET updated_at = 5 WHERE entity_id = 'a1'");
    struct Case {
        const char* patch;
        const char* error;
    };
    // The first case pairs a good `modelPreference` with a bad flag, so the good half must be
    // undone too. The text "4.5" is an error, while the bare number 30.5 in the test above is
    // merely ignored.
    for (const Case& c : {
             Case{R"({"modelPreference":"m","heartbeatEnabled":"yes"})",
                  "database error: entity_config: `heartbeatEnabled` must be a whole number"},
             Case{R"({"pinned":{"a":1}})", "database error: entity_config: `pinned` must be a whole number"},
             Case{R"({"heartbeatIntervalMinutes":"4.5"})",
                  "database error: entity_config: `heartbeatIntervalMinutes` must be a whole number"},
         }) {
        auto r = update_entity_config(store(), "agent", "a1", json::parse(c.patch));
        ASSERT_FALSE(r) << c.patch;
        EXPECT_EQ(r.error().to_string(), c.error);
    }
    // Nothing of the refused patches stayed, and the row still reads.
    auto row = get_entity_config(store(), "agent", "a1");
    ASSERT_TRUE(row && row->has_value()) << (row ? "" : row.error().to_string());
    // Null here means the valid half of the first patch was not kept, and the stamp of 5 that the
    // row was not even touched.
    EXPECT_EQ((*row)->model_preference, std::nullopt);
    EXPECT_EQ((*row)->heartbeat_interval_minutes, 30);
    EXPECT_EQ((*row)->updated_at, 5);
}

TEST_F(EntityConfigQueries, TheHeartbeatListHasOnlyRowsSwitchedOn) {
    patch(R"({"heartbeatEnabled":true})", "agent", "on");
    patch(R"({"heartbeatEnabled":false})", "agent", "off");
    patch(R"({"heartbeatEnabled":true})", "channel", "c1");
    auto list = list_heartbeat_entity_configs(store());
    ASSERT_TRUE(list);
    std::vector<std::string> ids;
    // Type and id are joined because an id on its own does not say which kind of entity it belongs
    // to.
    for (auto& c : *list) ids.push_back(c.entity_type + ":" + c.entity_id);
    // Sorted first, so the check does not depend on the order of the listing.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"agent:on", "channel:c1"}));
}

}  // namespace
}  // namespace orvo::db::test
