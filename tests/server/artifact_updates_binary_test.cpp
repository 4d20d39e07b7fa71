// The update page's routes of the real program: the waiting updates, the
// strict settings, the per-item switch, the history, and an apply without
// an account (reported, recorded, offered again).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include <nlohmann/json.hpp>

#include "support/api_call.h"
#include "support/eventually.h"
#include "support/orvo_process.h"
#include "support/ws_session.h"

namespace orvo::server {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

using Answer = test::ApiAnswer;

// Each test starts a real program process, calls its artifact routes over HTTP and looks behind
// them by opening the same SQLite file from the test process. The first test sends settings
// bodies, refused and accepted, and reads the stored result back. The second plants a waiting
// update with sql(), flips its switch through a route and confirms the column with number(), then
// follows one apply from the immediate answer through the socket event to the history record. The
// socket must be open before the apply is posted, because the outcome arrives only after the route
// has answered.
struct Program {
    test::OrvoProcess orvo{test::OrvoProcess::Options{.env = {{"ORVOAI_API_URL", "http://127.0.0.1:9"}}}};

    // The path is the part after the artifacts prefix and starts with its own slash, so
    // "/s1/auto-update" becomes "/api/v1/artifacts/s1/auto-update".
    Answer call(const std::string& method, const std::string& path, std::optional<std::string> body = std::nullopt) const {
        return test::api_call(orvo, method, "/api/v1/artifacts" + path, std::move(body));
    }

    // Writes through a second connection while the program has the file in use. The ASSERT here
    // returns from this helper only; the calling test goes on and fails at its next check.
    void sql(const std::string& statement) const {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((orvo.home() / "data" / "orvo.db").c_str(), &db), SQLITE_OK);
        // Waits up to five seconds for a lock held by the program instead of failing at once with
        // SQLITE_BUSY.
        sqlite3_busy_timeout(db, 5000);
        char* err = nullptr;
        EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
        sqlite3_free(err);
        sqlite3_close(db);
    }

    // Gives the first column of the first row, or -1 when the open, the query or the row is
    // missing, so a failure shows up as a wrong number. gtest's ASSERT macros need a void function
    // and cannot be used here.
    std::int64_t number(const std::string& query) const {
        sqlite3* db = nullptr;
        std::int64_t out = -1;
        if (sqlite3_open((orvo.home() / "data" / "orvo.db").c_str(), &db) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
                out = sqlite3_column_int64(st, 0);
            // The statement has to be finalized before the close, since sqlite3_close refuses a
            // connection with open statements; finalizing a null statement does nothing.
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return out;
    }
};

TEST(ArtifactUpdatesBinary, SettingsAreReadStrictlyAndStored) {
    Program p;
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    EXPECT_EQ(p.call("GET", "/update-settings").body,
              R"({"agents":true,"checkIntervalHours":6,"connectors":true,"plugins":true,"skills":true})");
    // Raw text is needed because a json object could not hold the repeated keys. The fifth row
    // shows that the camelCase and snake_case spellings count as one field. An empty reason is
    // found in every body, so those rows check only the 422.
    const std::pair<const char*, const char*> refused[] = {
        {R"({"agents":true,"skills":true,"plugins":true,"checkIntervalHours":0})", "must be at least 1"},
        {R"({"agents":true,"agents":false,"skills":true,"plugins":true,"checkIntervalHours":2})", "duplicate field `agents`"},
        {R"({"agents":true,"skills":true,"plugins":true,"checkIntervalHours":2,"check_interval_hours":3})",
         "duplicate field"},
        {R"({"agents":true,"skills":true,"checkIntervalHours":2})", "missing field `plugins`"},
        {R"({"agents":1,"skills":true,"plugins":true,"checkIntervalHours":2})", ""},
        {R"({"agents":true,"skills":true,"plugins":true,"checkIntervalHours":-1})", ""},
    };
    for (auto [body, reason] : refused) {
        auto r = p.call("PUT", "/update-settings", body);
        EXPECT_EQ(r.status, 422) << body << " " << r.body;
        EXPECT_NE(r.body.find(reason), std::string::npos) << r.body;
    }
    // The snake_case spelling is accepted on its own, and "connectors" may be left out: the read
    // below shows it as true.
    auto ok = p.call("PUT", "/update-settings", R"({"agents":false,"skills":true,"plugins":true,"check_interval_hours":12})");
    EXPECT_EQ(ok.body, R"({"ok":true})");
    EXPECT_EQ(p.call("GET", "/update-settings").body,
              R"({"agents":false,"checkIntervalHours":12,"connectors":true,"plugins":true,"skills":true})");
    // Text that is not JSON gets 400, while the well-formed bodies of the wrong shape above got
    // 422.
    EXPECT_EQ(p.call("PUT", "/update-settings", "{").status, 400);
}

TEST(ArtifactUpdatesBinary, ApplyWithoutAnAccountIsReportedRecordedAndOfferedAgain) {
    Program p;
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    EXPECT_EQ(p.call("GET", "/updates").body, R"({"updates":[]})");
    p.sql("INSERT INTO artifact_update_prefs (artifact_id, artifact_type, auto_update, local_version, remote_version, "
          "last_checked_at, update_available, name) VALUES ('s1', 'skill', 0, '1.0', '2.0', 7, 1, 'Weather')");
    // Compared as parsed json, so key order and spacing do not matter; the 0 and 1 of the row come
    // back as false and true.
    EXPECT_EQ(p.call("GET", "/updates").value(),
              json::parse(R"({"updates":[{"artifactId":"s1","artifactType":"skill","autoUpdate":false,"lastCheckedAt":7,
                  "localVersion":"1.0","name":"Weather","remoteVersion":"2.0","updateAvailable":true}]})"));

    // The switch takes a real boolean only; the string "false" is refused rather than converted.
    EXPECT_EQ(p.call("PUT", "/s1/auto-update", R"({"enabled":"false"})").status, 422);
    EXPECT_EQ(p.call("PUT", "/s1/auto-update", R"({"enabled":true})").body, R"({"ok":true})");
    EXPECT_EQ(p.number("SELECT auto_update FROM artifact_update_prefs WHERE artifact_id = 's1'"), 1);

    // Opened before the apply is posted, so that the failure event cannot pass before anyone
    // listens.
    test::WsSession ws(p.orvo.port());
    ASSERT_TRUE(ws.ok()) << ws.failure();
    EXPECT_EQ(p.call("POST", "/nothing/apply-update").body, R"({"error":"not found"})");
    auto started = p.call("POST", "/s1/apply-update");
    EXPECT_EQ(started.body, R"({"status":"applying"})");
    json event;
    // Other frames may come first and are skipped. The 20 seconds bound each wait, not the whole
    // loop.
    for (;;) {
        auto t = ws.next_text(20s);
        ASSERT_TRUE(t) << "no artifact_update_failed";
        auto f = json::parse(*t, nullptr, false);
        if (f.value("type", "") == "artifact_update_failed") {
            event = f;
            break;
        }
    }
    EXPECT_NE(event.dump().find(R"("error":"not connected to OrvoAI")"), std::string::npos) << event.dump();
    // Polled, because the event does not promise that the history record can already be read.
    ASSERT_TRUE(test::eventually([&] { return p.call("GET", "/update-history").value()["history"].size() == 1; }));
    auto history = p.call("GET", "/update-history").value()["history"][0];
    EXPECT_EQ(history["status"], "failed");
    EXPECT_EQ(history["detail"], "not connected to OrvoAI");
    EXPECT_EQ(history["fromVersion"], "1.0");
    EXPECT_EQ(history["toVersion"], "2.0");
    EXPECT_EQ(history["name"], "Weather");
    ASSERT_TRUE(test::eventually([&] { return p.call("GET", "/updates").value()["updates"].size() == 1; }));
    EXPECT_EQ(p.call("POST", "/check-updates").body, R"({"status":"checking"})");
}

}  // namespace
}  // namespace orvo::server
