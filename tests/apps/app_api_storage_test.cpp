// App storage over the real server: put, get, list in key order, delete,
// the gate in front and the separation of apps.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app_api_fixture.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;

// Drives the storage routes through the app gate of a real server, with the two apps notes and
// other set running before it starts. Writes go through put_value and listings through items,
// while SQL counts on app_storage confirm what the replies claim. A value comes back as its JSON
// text inside a JSON string, which is why the expected bodies carry a second layer of quoting.
class AppStorageTest : public AppApiTest {
protected:
    void SetUp() override {
        AppApiTest::SetUp();
        // A fatal assertion in the base SetUp leaves just that function, so without this check the
        // apps would be set up on a half-built fixture.
        if (HasFatalFailure()) return;
        run_app("notes");
        run_app("other");
        start();
    }
    void put_value(const std::string& app, const std::string& key, const std::string& value_json) {
        // value_json is pasted in as raw JSON, so a string must bring its own quotes: R"("hi")"
        // gives the body {"value":"hi"}.
        auto r = app_call("PUT", app, "/storage/" + key, R"({"value":)" + value_json + "}");
        ASSERT_EQ(r.status, 204) << r.body;
        EXPECT_EQ(r.body, "");
    }
    json items(const std::string& app) { return ok_json(app_call("GET", app, "/storage"))["items"]; }
};

TEST_F(AppStorageTest, PutGetListDelete) {
    put_value("notes", "k1", R"("hi")");
    auto got = app_call("GET", "notes", "/storage/k1");
    EXPECT_EQ(got.status, 200);
    // The string hi is kept as its four-character JSON text, quotes included, and those quotes are
    // escaped again in the reply.
    EXPECT_EQ(got.body, R"({"key":"k1","value":"\"hi\""})");
    EXPECT_EQ(got.header("content-type"), "application/json");

    // A JSON null counts as a value: it is stored and listed as the text null.
    put_value("notes", "b", "null");
    put_value("notes", "a", R"({"z":1,"y":[true]})");
    put_value("notes", "A", "2");
    put_value("notes", "k1", R"("again")");
    // Upper case sorts before lower case, so A precedes a. The object was sent as z, y and comes
    // back with sorted keys, and k1 appears once with its second value.
    EXPECT_EQ(items("notes"), json::parse(R"([["A","2"],["a","{\"y\":[true],\"z\":1}"],["b","null"],["k1","\"again\""]])"));

    auto removed = app_call("DELETE", "notes", "/storage/k1");
    EXPECT_EQ(removed.status, 204);
    EXPECT_EQ(removed.body, "");
    auto after = app_call("GET", "notes", "/storage/k1");
    EXPECT_EQ(after.status, 404);
    EXPECT_EQ(after.body, "");
    EXPECT_EQ(items("notes").size(), 3u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM app_storage WHERE key = 'k1'"), 0);
    // A key that was never there: removed all the same, nothing made.
    EXPECT_EQ(app_call("DELETE", "other", "/storage/never").status, 204);
    EXPECT_EQ(items("other"), json::array());
}

TEST_F(AppStorageTest, AppsNeverSeeEachOthersKeys) {
    put_value("notes", "k", R"("mine")");
    put_value("other", "k", R"("theirs")");
    EXPECT_EQ(ok_json(app_call("GET", "notes", "/storage/k"))["value"], "\"mine\"");
    EXPECT_EQ(ok_json(app_call("GET", "other", "/storage/k"))["value"], "\"theirs\"");
    // One app's token does not open the other's store.
    auto crossed = app_call("GET", "other", "/storage/k", {}, token_of("notes"));
    EXPECT_EQ(crossed.status, 401);
    EXPECT_EQ(crossed.body, "invalid app token");
}

TEST_F(AppStorageTest, GateAndBodyRefusals) {
    // An empty token leaves the choice to app_call, and for notes that passes the gate; a set one
    // is sent as given.
    struct Case {
        std::string method, app, rest, body;
        std::optional<std::string> token;
        int status;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"GET", "notes", "/storage", "", "x", 401, "invalid app token"},
        {"GET", "stopped", "/storage", "", std::nullopt, 401, "app not running"},
        {"PUT", "notes", "/storage/k", R"({"value":1})", "wrong", 401, "invalid app token"},
        {"DELETE", "notes", "/storage/k", "", "x", 401, "invalid app token"},
        // Not an object with "value": refused after the gate, nothing written.
        {"PUT", "notes", "/storage/k", "[1]", std::nullopt, 400, ""},
        {"PUT", "notes", "/storage/k", R"({"other":1})", std::nullopt, 400, ""},
        {"PUT", "notes", "/storage/k", R"("v")", std::nullopt, 400, ""},
        {"PUT", "notes", "/storage/k", R"({"value":1})", "wrong-but-body-first", 401, "invalid app token"},
    };
    for (const auto& c : cases) {
        auto r = app_call(c.method, c.app, c.rest, c.body, c.token);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.rest << " " << c.body;
        EXPECT_EQ(r.body, c.text) << c.method << " " << c.rest << " " << c.body;
    }
    // Sent without app_call, so there is no Authorization header at all; that has its own text,
    // apart from the one for a wrong token.
    auto missing = server_->request("GET", "/api/v1/apps/notes/storage");
    EXPECT_EQ(missing.status, 401);
    EXPECT_EQ(missing.body, "missing Authorization: Bearer <token>");
    EXPECT_EQ(missing.header("content-type"), "text/plain; charset=utf-8");
    // A body that is not JSON is refused before the gate looks at the token.
    auto not_json = server_->request("PUT", "/api/v1/apps/notes/storage/k",
                                     "Content-Type: application/json\r\nAuthorization: Bearer x\r\n", "{");
    // With well-formed JSON a bad token gives 401 in the table above, so this 400 comes from the
    // parse.
    EXPECT_EQ(not_json.status, 400);
    // This test makes no successful put, so a single row here would come from a refused one.
    EXPECT_EQ(count("SELECT COUNT(*) FROM app_storage"), 0);
}

}  // namespace
}  // namespace orvo::server::test
