// The agent settings routes over a real server on a real migrated database:
// the golden settings object, one table of request members read by the
// shared body-member rule, the row created by PUT when missing, and the log
// line of a changed approval switch.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "core/log.h"
#include "handler_store_fixture.h"
#include "server/sessions/settings_handlers.h"
#include "server/chat/chat_run.h"
#include "support/temp_dir.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;

// Checks how the settings row is read and changed over HTTP, and what other code sees of it. The
// shared state is the row with id 1: PUT writes it, GET answers it, and run_full_access reads the
// switch that a chat run starts with. Several tests compare whole answers with kDefaults, so a
// changed default or an added member shows in more than one place. The log test also redirects the
// logger of the whole process and has to put it back.
class AgentSettingsRoutesTest : public HandlerStoreTest {
protected:
    void SetUp() override {
        HandlerStoreTest::SetUp();
        register_settings_handlers(store_, parts_.api);
        serve();
    }
    // The answer of the routes does not contain the update time, so it is read from the table.
    std::int64_t updated_at() { return count("SELECT updated_at FROM settings WHERE id = 1"); }
};

// Used in two ways: as raw text, which also fixes the order of the keys, and parsed as the base
// that a single changed member is patched into.
constexpr const char* kDefaults =
    R"({"settings":{"autoApproveBash":false,"autoApproveRead":true,"autoApproveWrite":false,)"
    R"("autoInstallDeps":false,"autoUpdate":true,"commEnabled":false,"commPlugin":"","developerMode":false,)"
    R"("fullAccess":false,"heartbeatIntervalMinutes":30}})";

TEST_F(AgentSettingsRoutesTest, FreshDirectoryAnswersTheGoldenDefaults) {
    auto res = get("/agent/settings");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.header("content-type"), "application/json");
    EXPECT_EQ(res.body, kDefaults);
}

TEST_F(AgentSettingsRoutesTest, OnboardingFullAccessIsStoredAndReadBack) {
    auto body = ok_json(put("/agent/settings", R"({"fullAccess":true})"));
    EXPECT_EQ(body["settings"]["fullAccess"], true);
    // PUT answers with the same object that GET reads afterwards. The column is checked as well,
    // so the value is known to be stored and not just echoed.
    EXPECT_EQ(ok_json(get("/agent/settings")), body);
    EXPECT_EQ(count("SELECT full_access FROM settings WHERE id = 1"), 1);
}

// What a chat run starts with: the stored switch, off while no row exists.
TEST_F(AgentSettingsRoutesTest, RunsStartWithTheStoredFullAccessSwitch) {
    EXPECT_FALSE(run_full_access(*store_));
    ok_json(put("/agent/settings", R"({"fullAccess":true})"));
    // The switch is read from the store at each call, so a PUT counts for the next run without a
    // restart.
    EXPECT_TRUE(run_full_access(*store_));
    ok_json(put("/agent/settings", R"({"fullAccess":false})"));
    EXPECT_FALSE(run_full_access(*store_));
}

// Each body against a fresh row of defaults: which column it changes, or
// none. Switches only from true/false, the interval only from an integer
// in range, the plugin only from a string; null never clears; a body that
// is not an object has no members.
TEST_F(AgentSettingsRoutesTest, BodyMembersAreTakenOnlyFromTheirOwnJsonType) {
    struct Case {
        const char* body;
        const char* member;  // the member to look at
        json expected;       // its value afterwards
        bool moves_updated_at;
    };
    // A member of the wrong type is passed over and the request still succeeds. The JSON parser
    // reads 30.0 and 1e2 as floating point, so they are not integers here although their values
    // are whole. 9223372036854775808 is 2^63, one more than a signed 64-bit integer can hold. Zero
    // and negative intervals are stored as given.
    const Case cases[] = {
        {R"({"autoApproveWrite":true})", "autoApproveWrite", true, true},
        {R"({"autoApproveRead":false})", "autoApproveRead", false, true},
        {R"({"autoApproveRead":0})", "autoApproveRead", true, false},
        {R"({"autoApproveRead":"false"})", "autoApproveRead", true, false},
        {R"({"fullAccess":"yes"})", "fullAccess", false, false},
        {R"({"fullAccess":null})", "fullAccess", false, false},
        {R"({"heartbeatIntervalMinutes":45})", "heartbeatIntervalMinutes", 45, true},
        {R"({"heartbeatIntervalMinutes":-5})", "heartbeatIntervalMinutes", -5, true},
        {R"({"heartbeatIntervalMinutes":0})", "heartbeatIntervalMinutes", 0, true},
        {R"({"heartbeatIntervalMinutes":1.5})", "heartbeatIntervalMinutes", 30, false},
        {R"({"heartbeatIntervalMinutes":30.0})", "heartbeatIntervalMinutes", 30, false},
        {R"({"heartbeatIntervalMinutes":1e2})", "heartbeatIntervalMinutes", 30, false},
        {R"({"heartbeatIntervalMinutes":9223372036854775808})", "heartbeatIntervalMinutes", 30, false},
        {R"({"heartbeatIntervalMinutes":"45"})", "heartbeatIntervalMinutes", 30, false},
        {R"({"commPlugin":"discord"})", "commPlugin", "discord", true},
        {R"({"commPlugin":""})", "commPlugin", "", true},
        {R"({"commPlugin":7})", "commPlugin", "", false},
        {R"({"commPlugin":null})", "commPlugin", "", false},
        {R"({"unknown":true})", "fullAccess", false, false},
        {R"({})", "fullAccess", false, false},
        {R"([{"fullAccess":true}])", "fullAccess", false, false},
        {R"("fullAccess")", "fullAccess", false, false},
        {R"(true)", "fullAccess", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // A new row for each case keeps earlier changes out. The columns not named take their
        // defaults from the table, and the time 5 lies so far back that a write at the present
        // time must exceed it.
        sql("DELETE FROM settings");
        sql("INSERT INTO settings (id, updated_at) VALUES (1, 5)");
        auto body = ok_json(put("/agent/settings", c.body));
        EXPECT_EQ(body["settings"][c.member], c.expected);
        // A body that changes nothing leaves the time alone, unlike the profile route, where an
        // empty object moves it too.
        EXPECT_EQ(updated_at() > 5, c.moves_updated_at);
        // Every other member kept its default.
        json expected = json::parse(kDefaults);
        // For a refused member the expected value is the default, so this assignment changes
        // nothing and the whole answer must equal the defaults.
        expected["settings"][c.member] = c.expected;
        EXPECT_EQ(body, expected);
    }
}

TEST_F(AgentSettingsRoutesTest, MembersAreSetTogetherWhateverTheirOrderInTheBody) {
    auto body =
        ok_json(put("/agent/settings", R"({"fullAccess":true,"autoInstallDeps":true,"commPlugin":"slack",)"
                                       R"("heartbeatIntervalMinutes":10,"developerMode":true,"autoUpdate":false,)"
                                       R"("commEnabled":true,"autoApproveBash":true})"));
    // autoApproveRead and autoApproveWrite are not in the body and keep their defaults, true and
    // false, beside the eight members that were set.
    EXPECT_EQ(body["settings"],
              json::parse(R"({"autoApproveBash":true,"autoApproveRead":true,"autoApproveWrite":false,)"
                          R"("autoInstallDeps":true,"autoUpdate":false,"commEnabled":true,"commPlugin":"slack",)"
                          R"("developerMode":true,"fullAccess":true,"heartbeatIntervalMinutes":10})"));
}

TEST_F(AgentSettingsRoutesTest, MissingRowReadsNullAndPutRecreatesIt) {
    sql("DELETE FROM settings");
    EXPECT_EQ(get("/agent/settings").body, R"({"settings":null})");
    EXPECT_EQ(count("SELECT COUNT(*) FROM settings"), 0);  // GET never creates it

    // Even an empty object creates the row, so a PUT answers with full settings where GET has just
    // answered null.
    EXPECT_EQ(put("/agent/settings", "{}").body, kDefaults);
    EXPECT_EQ(count("SELECT COUNT(*) FROM settings"), 1);
}

TEST_F(AgentSettingsRoutesTest, RefusedBodiesAndStoreFailures) {
    // The request is written out by hand because it needs a content type other than JSON.
    auto res =
        server_->request("PUT", "/api/v1/agent/settings", "Content-Type: text/plain\r\n", R"({"fullAccess":true})");
    EXPECT_EQ(res.status, 415);
    EXPECT_EQ(put("/agent/settings", R"({"fullAccess":tru)").status, 400);
    // Neither refused body may have changed the row, although both name fullAccess.
    EXPECT_EQ(get("/agent/settings").body, kDefaults);

    sql("DROP TABLE settings");
    for (auto r : {get("/agent/settings"), put("/agent/settings", R"({"fullAccess":true})")}) {
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(body_json(r)["error"], "database error: no such table: settings");
    }
}

TEST_F(AgentSettingsRoutesTest, ChangedApprovalSwitchesAreLoggedWithOldAndNewValues) {
    orvo::test::TempDir logs;
    // Logging is set up for the whole process, so the lines of this test go to a directory of its
    // own.
    core::init_logging({.dir = logs.path(), .filter = "info", .console = false});
    // Of these four members only fullAccess and commPlugin differ from the stored values, and only
    // fullAccess is an approval switch, so one line is expected.
    ok_json(put("/agent/settings",
                R"({"fullAccess":true,"autoApproveRead":true,"autoApproveBash":false,"commPlugin":"secret-plugin"})"));
    // Log lines may still be waiting to be written, so they are flushed before the file is read.
    core::flush_logs();
    const std::string text = orvo::test::read_file(logs / "orvo.log");
    // Logging returns to the console before the checks, and before the temporary directory is
    // removed at the end of the test.
    core::init_logging({.dir = {}, .filter = "info", .console = true});

    EXPECT_NE(text.find("approval setting changed setting=fullAccess old=false new=true"), std::string::npos) << text;
    // Unchanged switches and the other members are not logged.
    EXPECT_EQ(text.find("setting=autoApproveRead"), std::string::npos) << text;
    EXPECT_EQ(text.find("setting=autoApproveBash"), std::string::npos) << text;
    // The plugin did change, so its absence shows that the value is kept out of the log, not that
    // there was nothing to report.
    EXPECT_EQ(text.find("secret-plugin"), std::string::npos) << text;
}

}  // namespace
}  // namespace orvo::server::test
