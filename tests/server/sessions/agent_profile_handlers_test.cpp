// The agent profile routes over a real server on a real migrated database:
// the golden profile object, the row created when missing, and PUT changing
// only the members given as JSON strings while always moving updatedAt.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "cloud_sign_in.h"
#include "handler_store_fixture.h"
#include "server/sessions/profile_handlers.h"
#include "support/eventually.h"
#include "support/fake_cloud_server.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;

class AgentProfileRoutesTest : public HandlerStoreTest {
protected:
    void SetUp() override {
        HandlerStoreTest::SetUp();
        register_profile_handlers(store_, cloud.base_url(), parts_.api);
        serve();
    }
    // The names the cloud's record of the bot was sent.
    std::vector<std::string> bot_names() const {
        std::vector<std::string> out;
        for (const auto& r : cloud.requests())
            if (r.method == "PUT" && r.target == std::string("/api/v1/bots/") + kCloudBotId)
                out.push_back(json::parse(r.body).value("name", ""));
        return out;
    }

    orvo::test::FakeCloudServer cloud{"profile-route-token"};
    // Fixed times, so that whole answers can be compared.
    void pin_times() { sql("UPDATE agent_profile SET created_at = 100, updated_at = 200 WHERE id = 1"); }
};

constexpr const char* kFreshProfile =
    R"({"agentRules":"","avatar":"","createdAt":100,"creature":"","customPersonality":null,"emoji":"",)"
    R"("emojiUsage":"moderate","formality":"adaptive","id":1,"name":"Orvo","personalityPreset":"balanced",)"
    R"("proactivity":"moderate","quietHoursEnd":"","quietHoursStart":"","responseLength":"adaptive",)"
    R"("role":null,"toolNotes":"","updatedAt":200,"vibe":"","voiceStyle":"neutral"})";

TEST_F(AgentProfileRoutesTest, FreshProfileIsTheGoldenObject) {
    pin_times();
    auto res = get("/agent/profile");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.header("content-type"), "application/json");
    EXPECT_EQ(res.body, kFreshProfile);
}

TEST_F(AgentProfileRoutesTest, MissingRowIsCreatedWithTheDefaults) {
    sql("DELETE FROM agent_profile");
    auto before = count("SELECT unixepoch()");
    auto body = ok_json(get("/agent/profile"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_profile WHERE id = 1"), 1);
    EXPECT_EQ(body["name"], "Orvo");
    EXPECT_EQ(body["personalityPreset"], "balanced");
    EXPECT_TRUE(body["role"].is_null());
    EXPECT_GE(body["createdAt"].get<std::int64_t>(), before);
    EXPECT_EQ(body.size(), 20u);

    // PUT recreates it too.
    sql("DELETE FROM agent_profile");
    EXPECT_EQ(ok_json(put("/agent/profile", R"({"vibe":"calm"})"))["vibe"], "calm");
}

TEST_F(AgentProfileRoutesTest, PutChangesOnlyStringMembersAndAlwaysMovesUpdatedAt) {
    pin_times();
    struct Case {
        const char* body;
        const char* member;  // the member to look at
        json expected;       // its value afterwards
    };
    const Case cases[] = {
        {R"({"vibe":"calm"})", "vibe", "calm"},
        {R"({"name":"Iris","role":"Scout"})", "name", "Iris"},
        {R"({"role":"Guide"})", "role", "Guide"},
        {R"({"customPersonality":""})", "customPersonality", ""},    // empty text stored, no longer null
        {R"({"quietHoursStart":22})", "quietHoursStart", ""},        // a number is not a text
        {R"({"customPersonality":null})", "customPersonality", ""},  // null never clears
        {R"({"name":true})", "name", "Iris"},
        {R"({"quietHoursEnd":"not a time"})", "quietHoursEnd", "not a time"},  // stored unchecked
        {R"({"id":7,"createdAt":5,"updatedAt":6})", "id", 1},                  // ignored
        {R"({})", "name", "Iris"},
        {R"([{"name":"X"}])", "name", "Iris"},  // not an object: no members
        {R"("name")", "name", "Iris"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        sql("UPDATE agent_profile SET updated_at = 200 WHERE id = 1");
        auto body = ok_json(put("/agent/profile", c.body));
        EXPECT_EQ(body[c.member], c.expected);
        EXPECT_GT(body["updatedAt"].get<std::int64_t>(), 200);
        EXPECT_EQ(body["createdAt"], 100);
        EXPECT_EQ(ok_json(get("/agent/profile")), body);
    }
    // Members never named in a body kept their defaults.
    auto body = ok_json(get("/agent/profile"));
    EXPECT_EQ(body["voiceStyle"], "neutral");
    EXPECT_EQ(body["emoji"], "");
    EXPECT_EQ(body["vibe"], "calm");
    EXPECT_EQ(body["role"], "Guide");
}

TEST_F(AgentProfileRoutesTest, PutRefusesANonJsonBodyAndChangesNothing) {
    pin_times();
    auto res = server_->request("PUT", "/api/v1/agent/profile", "Content-Type: text/plain\r\n", R"({"name":"X"})");
    EXPECT_EQ(res.status, 415);
    EXPECT_EQ(put("/agent/profile", "{not json").status, 400);
    EXPECT_EQ(get("/agent/profile").body, kFreshProfile);
}

TEST_F(AgentProfileRoutesTest, StoreFailureAnswersADatabaseError) {
    sql("DROP TABLE agent_profile");
    auto res = get("/agent/profile");
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(body_json(res)["error"].get<std::string>().rfind("database error: ", 0), 0u) << res.body;
    EXPECT_EQ(put("/agent/profile", R"({"name":"X"})").status, 500);
}

// Only a string "name" starts the identity sync (any string, also an
// unchanged one), which sends the stored name to the bot's record in the
// cloud. The last request is a sync that must
// come, so a sync a case should not have started shows in the count.
TEST_F(AgentProfileRoutesTest, OnlyAStringNameStartsTheIdentitySync) {
    sign_in_to_cloud(home_, *store_, "profile-route-token");
    struct Case {
        const char* body;
        int sends;
    };
    const Case cases[] = {
        {R"({"name":"Iris"})", 1},   {R"({"name":"Iris"})", 1}, {R"({"role":"Scout"})", 0},
        {R"({"name":null})", 0},     {R"({"name":5})", 0},      {R"({"name":"Renamed Bot"})", 1},
    };
    std::size_t expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(put("/agent/profile", c.body).status, 200);
        expected += c.sends;
        EXPECT_TRUE(orvo::test::eventually([&] { return bot_names().size() >= expected; })) << expected;
    }
    EXPECT_EQ(bot_names().size(), expected);
    EXPECT_EQ(bot_names().back(), "Renamed Bot");
    EXPECT_EQ(put("/agent/profile", R"({"name":"Last"})").status, 200);
    EXPECT_TRUE(orvo::test::eventually([&] { return bot_names().size() == expected + 1; }));
    EXPECT_EQ(bot_names().back(), "Last");
}

TEST_F(AgentProfileRoutesTest, WithoutACloudAccountNothingIsSent) {
    EXPECT_EQ(put("/agent/profile", R"({"name":"Iris"})").status, 200);
    EXPECT_EQ(get("/agent/profile").status, 200);
    EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(AgentProfileRoutesTest, AnEmptyTextColumnAnswersAnEmptyText) {
    sql("UPDATE agent_profile SET emoji = NULL, voice_style = NULL, custom_personality = NULL WHERE id = 1");
    auto body = ok_json(get("/agent/profile"));
    EXPECT_EQ(body["emoji"], "");
    EXPECT_EQ(body["voiceStyle"], "");
    EXPECT_TRUE(body["customPersonality"].is_null());
}

}  // namespace
}  // namespace orvo::server::test
