// Entity configuration over HTTP: the effective configuration answered by
// GET and PUT, the shapes a change may have, and the reset that keeps the
// main companion pinned.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "accounts_fixture.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;

// Exercises reading, changing and resetting the configuration of one entity, named in the path by
// type and id. Answers hold the effective configuration, in which stored overrides are laid over
// defaults taken from settings, a file and the user's profile, so the tests seed those sources
// with sql() and dir_ and then compare what comes back. Row counts in entity_config tell a
// computed answer from a stored one. The main companion is left out of those counts and has a test
// of its own, because it is pinned by default.
class EntityConfigRoutes : public AccountsTest {
protected:
    json config(const std::string& path) { return ok_json(get("/entity-config/" + path))["config"]; }
};

TEST_F(EntityConfigRoutes, GetAnswersDefaultsAndCreatesNothing) {
    // An interval of 30 in the answer below then shows that the default follows the settings row.
    sql("UPDATE settings SET heartbeat_interval_minutes = 30 WHERE id = 1");
    // Likewise the heartbeat content of an entity without its own is read from this file in the
    // home directory.
    dir_.write("home/HEARTBEAT.md", "look around");
    json c = config("agent/a1");
    EXPECT_EQ(c, json::parse(R"({"allowedPaths":[],"entityId":"a1","entityType":"agent",
        "heartbeatContent":"look around","heartbeatEnabled":true,"heartbeatIntervalMinutes":30,
        "heartbeatWindow":null,"modelPreference":null,"multiChat":false,"overrides":{},"permissions":{},
        "personalitySnippet":null,"pinned":false,"resourceGrants":{"browser":"inherit","screen":"inherit"}})"));
    // Reading must not store anything: the defaults above are computed and no row for a1 appears.
    EXPECT_EQ(count("SELECT COUNT(*) FROM entity_config WHERE entity_type = 'agent'"), 0);
    EXPECT_EQ(config("main/main")["pinned"], true);
}

TEST_F(EntityConfigRoutes, PutStoresTheChangeAndAnswersTheResolvedConfiguration) {
    // The profile allows both tools, and the change below switches one off. This shows that
    // permissions merge by name: web comes from the entity as false and shell from the profile as
    // true.
    sql("INSERT INTO user_profiles (user_id, tool_permissions, created_at, updated_at) VALUES (?1, ?2, 1, 1)",
        {local_, R"({"web":true,"shell":true})"});
    auto res = put("/entity-config/agent/a1", R"({"heartbeatEnabled":true,"heartbeatIntervalMinutes":15,
        "heartbeatWindowStart":"08:30","heartbeatWindowEnd":"23:59","permissions":{"web":false},
        "resourceGrants":{"screen":"deny"},"allowedPaths":["/srv/data"],"learningMode":"staged",
        "operationPolicy":{"default":"blocked","operations":{"mail.send":"approval"}},"modelPreference":"m"})");
    json c = ok_json(res)["config"];
    EXPECT_EQ(c["heartbeatIntervalMinutes"], 15);
    // Start and end are sent as two fields and answered as one pair.
    EXPECT_EQ(c["heartbeatWindow"], json::parse(R"(["08:30","23:59"])"));
    EXPECT_EQ(c["permissions"], json::parse(R"({"shell":true,"web":false})"));
    // Only screen was sent; browser is filled in with inherit, so a partial map does not lose the
    // other resource.
    EXPECT_EQ(c["resourceGrants"], json::parse(R"({"browser":"inherit","screen":"deny"})"));
    // The policy is sent as an object but answered as JSON text, hence the comparison with a
    // string.
    EXPECT_EQ(c["operationPolicy"], R"({"default":"blocked","operations":{"mail.send":"approval"}})");
    EXPECT_EQ(c["learningMode"], "staged");  // the agent's settings page reads it back
    // The body sends ten keys and nine overrides come back, so the two do not match one to one.
    EXPECT_EQ(c["overrides"].size(), 9u);
    // PUT and GET must give the same answer, so a client can use the reply to its change without
    // reading again.
    EXPECT_EQ(config("agent/a1"), c);
    // Null returns one field to its default.
    json cleared = ok_json(put("/entity-config/agent/a1", R"({"modelPreference":null})"))["config"];
    EXPECT_EQ(cleared["modelPreference"], nullptr);
    // The override is removed and not kept as null, so the field follows its default again.
    EXPECT_FALSE(cleared["overrides"].contains("modelPreference"));
}

// Every case must answer 400 with its exact message; error leaves out the "validation error: "
// prefix that the loop adds. The cases sit just past the limits: an interval of 0, the hour 24, an
// hour of one digit, a path with a trailing slash. Entity types are matched with their letter
// case, so Agent is refused.
TEST_F(EntityConfigRoutes, BadShapesAreRefusedAndWriteNothing) {
    struct Case {
        const char* path;
        const char* body;
        const char* error;
    };
    const Case cases[] = {
        {"Agent/a1", "{}", "entity_type must be main, agent, or channel"},
        {"role/a1", "{}", "entity_type must be main, agent, or channel"},
        {"agent/a1", R"({"heartbeatIntervalMinutes":0})",
         "heartbeatIntervalMinutes must be a whole number of at least 1"},
        {"agent/a1", R"({"heartbeatIntervalMinutes":-5})",
         "heartbeatIntervalMinutes must be a whole number of at least 1"},
        {"agent/a1", R"({"heartbeatIntervalMinutes":2.5})",
         "heartbeatIntervalMinutes must be a whole number of at least 1"},
        {"agent/a1", R"({"heartbeatWindowStart":"24:00"})", "heartbeatWindowStart must be a time of day as HH:MM"},
        {"agent/a1", R"({"heartbeatWindowEnd":"9:00"})", "heartbeatWindowEnd must be a time of day as HH:MM"},
        {"agent/a1", R"({"resourceGrants":{"screen":"always"}})",
         "resourceGrants must map resources to allow, deny or inherit"},
        {"agent/a1", R"({"permissions":{"web":"yes"}})", "permissions must map names to true or false"},
        {"agent/a1", R"({"allowedPaths":["relative/dir"]})", "allowedPaths must be absolute normalised paths"},
        {"agent/a1", R"({"allowedPaths":["/srv/../etc"]})", "allowedPaths must be absolute normalised paths"},
        {"agent/a1", R"({"allowedPaths":["/srv/"]})", "allowedPaths must be absolute normalised paths"},
        {"agent/a1", R"({"allowedPaths":"/srv"})", "allowedPaths must be absolute normalised paths"},
        {"agent/a1", R"({"operationPolicy":"{\"default\":\"sometimes\"}"})",
         "operationPolicy must be a readable operation policy"},
        {"agent/a1", R"({"operationPolicy":"not json"})", "operationPolicy must be a readable operation policy"},
        {"agent/a1", R"({"learningMode":"always"})", "learningMode must be auto, staged or off"},
        {"agent/a1", R"({"pinned":"yes"})", "pinned must be true or false"},
    };
    for (const Case& c : cases) {
        auto res = put(std::string("/entity-config/") + c.path, c.body);
        EXPECT_EQ(res.status, 400) << c.body;
        EXPECT_EQ(body_json(res), json({{"error", std::string("validation error: ") + c.error}})) << c.body;
    }
    // One count after the loop covers all cases, as a row left by any of them would still be
    // there.
    EXPECT_EQ(count("SELECT COUNT(*) FROM entity_config WHERE entity_type <> 'main'"), 0);
}

TEST_F(EntityConfigRoutes, ResettingTheMainCompanionKeepsItPinned) {
    // Unpinning is allowed as an explicit change. It makes the reset below meaningful, since
    // pinned has to go from false back to true.
    EXPECT_EQ(ok_json(put("/entity-config/main/main", R"({"multiChat":true,"pinned":false})"))["config"]["pinned"],
              false);
    EXPECT_EQ(ok_json(del("/entity-config/main/main")), json::parse(R"({"message":"Config reset"})"));
    json c = config("main/main");
    EXPECT_EQ(c["pinned"], true);
    EXPECT_EQ(c["multiChat"], false);
    // Changing another field after the reset must not unpin the companion as a side effect.
    EXPECT_EQ(ok_json(put("/entity-config/main/main", R"({"heartbeatEnabled":false})"))["config"]["pinned"], true);
    // Other entities are simply removed.
    put("/entity-config/channel/c1", R"({"multiChat":true})");
    EXPECT_EQ(del("/entity-config/channel/c1").status, 200);
    EXPECT_EQ(count("SELECT COUNT(*) FROM entity_config WHERE entity_type = 'channel'"), 0);
    // A reset accepts an unknown type and answers 200, whereas PUT refuses the same type with 400.
    EXPECT_EQ(del("/entity-config/role/x").status, 200);
}

}  // namespace
}  // namespace orvo::server::test
