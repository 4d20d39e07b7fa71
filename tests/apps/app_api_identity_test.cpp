// App identity and the interface files under /api/v1, over the real server
// and a real database row.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app_api_fixture.h"
#include "server/apps/app_api_ui_files.h"

namespace orvo::server::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Fixture for the tests of this file. SetUp wires the interface route and starts the server, so a
// test only adds rows and sends requests. The rows are written after the start, so the answers
// asserted below depend on the server reading the store when a request comes in.
class AppIdentityTest : public AppApiTest {
protected:
    void SetUp() override {
        AppApiTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only. Without this check
        // the lines below would go on with a half-built fixture.
        if (HasFatalFailure()) return;
        // The top-level interface route, as the program's router sets it up.
        parts_.app_ui_folder = [store = store_](std::string_view id) { return apps::app_ui_folder(store, nullptr, id); };
        start();
    }
    // Overwrites one column of an existing row. The column name is spliced into the statement
    // because SQL cannot bind an identifier, so pass only literal names; the value and the id are
    // bound. std::nullopt stores NULL, which is not the same as an empty string. The row must be
    // added first, since an UPDATE that matches no row changes nothing.
    void set(const std::string& id, const std::string& column, std::optional<std::string> value) {
        sql("UPDATE agents SET " + column + " = ?1 WHERE id = ?2",
            {value ? db::Param(*value) : db::Param(nullptr), id});
    }
};

TEST_F(AppIdentityTest, EightMembersFromTheRow) {
    add_app_agent("notes", "Notes");
    set("notes", "agent_md", "---\nname: Notes\n---\n\n#   Note  Taker  \nBe brief.\n");
    set("notes", "frontmatter", R"({"model":"m-1","skills":["a",2,"b"]})");
    set("notes", "input_values", R"({"k":"v"})");
    auto r = server_->request("GET", "/api/v1/apps/notes/identity");
    ASSERT_EQ(r.status, 200) << r.body;
    // The whole body is compared as text, so the sorted key order and the missing whitespace count
    // too. The number 2 is dropped from skills while "a" and "b" stay. The display name is the
    // heading with its outer spaces trimmed and the two inner ones kept. The persona is agent_md
    // without its front matter and without the blank lines around it.
    EXPECT_EQ(r.body, R"({"description":"d","displayName":"Note  Taker","id":"notes","inputValues":{"k":"v"},)"
                      R"("model":"m-1","name":"Notes","persona":"#   Note  Taker  \nBe brief.","skills":["a","b"]})");
    EXPECT_EQ(r.header("content-type"), "application/json");
}

TEST_F(AppIdentityTest, DisplayNameAndMalformedStoredText) {
    add_app_agent("w", "Plain");
    struct Case {
        std::optional<std::string> window;
        std::string agent_md, frontmatter, inputs;
        std::string display, model;
        json skills, input_values;
    };
    // The display name is taken from the first source that gives text: the window title, then a
    // level-one heading, then the row's name. An empty title falls through to "Heading". "## Sub"
    // is level two and "#NoSpace" lacks the space, so the third case ends at "Plain". Front matter
    // that does not parse, or holds wrong types, gives an empty model and no skills. Input values
    // that do not parse become {}, but valid JSON such as [1] passes through although it is no
    // object.
    const std::vector<Case> cases = {
        {R"({"title":"Window"})", "# Heading", "{}", "{}", "Window", "", json::array(), json::object()},
        {R"({"title":""})", "# Heading", "{}", "{}", "Heading", "", json::array(), json::object()},
        {"not json", "## Sub\n#NoSpace", "model: yaml", "nope", "Plain", "", json::array(), json::object()},
        {std::nullopt, "text", R"({"model":3,"skills":"x"})", "[1]", "Plain", "", json::array(), json::array({1})},
    };
    // Each case rewrites all four columns of the same row, so nothing is left over from the case
    // before it.
    for (const auto& c : cases) {
        set("w", "app_window_config", c.window);
        set("w", "agent_md", c.agent_md);
        set("w", "frontmatter", c.frontmatter);
        set("w", "input_values", c.inputs);
        auto got = ok_json(server_->request("GET", "/api/v1/apps/w/identity"));
        EXPECT_EQ(got["displayName"], c.display) << c.agent_md;
        EXPECT_EQ(got["model"], c.model) << c.frontmatter;
        EXPECT_EQ(got["skills"], c.skills) << c.frontmatter;
        EXPECT_EQ(got["inputValues"], c.input_values) << c.inputs;
        // Malformed columns must not make a member disappear. operator[] on a non-const json
        // inserts null for an absent key, so a missing member among the four read above shows up
        // in its own comparison and not in this count.
        EXPECT_EQ(got.size(), 8u);
    }
}

TEST_F(AppIdentityTest, UnknownAndNonAppAgents) {
    // The last argument, 0, makes a row that exists but is no app. It is answered with 401, while
    // an id without a row gets 404.
    add_app_agent("zero", "Z", 0);
    auto none = server_->request("GET", "/api/v1/apps/ghost/identity");
    EXPECT_EQ(none.status, 404);
    EXPECT_EQ(none.body, R"({"error":"not found"})");
    for (const char* id : {"zero"}) {
        auto r = server_->request("GET", std::string("/api/v1/apps/") + id + "/identity");
        EXPECT_EQ(r.status, 401) << id;
        EXPECT_EQ(r.body, R"({"error":"unauthorized"})") << id;
    }
}

TEST_F(AppIdentityTest, OriginRuleOnAppRoutes) {
    add_app_agent("notes", "Notes");
    auto own = server_->request("GET", "/api/v1/apps/notes/identity", "Origin: orvoapp://notes\r\n");
    EXPECT_EQ(own.status, 200);
    EXPECT_EQ(own.header("access-control-allow-origin"), "orvoapp://notes");
    EXPECT_EQ(own.header("access-control-allow-credentials"), "true");
    // "null" is the literal text browsers send for an opaque origin, such as that of a sandboxed
    // frame, so it has to be refused like a foreign one.
    for (const char* foreign : {"orvoapp://other", "https://evil.example", "null"}) {
        auto r = server_->request("GET", "/api/v1/apps/notes/identity", std::string("Origin: ") + foreign + "\r\n");
        EXPECT_EQ(r.status, 403) << foreign;
        EXPECT_EQ(r.body, R"({"error":"origin not allowed"})") << foreign;
        EXPECT_FALSE(r.has_header("access-control-allow-origin")) << foreign;
    }
    // An app's origin counts on that app's own routes only; the same header that passed above is
    // refused on a general route.
    auto settings = server_->request("GET", "/api/v1/agent/settings", "Origin: orvoapp://notes\r\n");
    EXPECT_EQ(settings.status, 403);
    EXPECT_EQ(settings.body, R"({"error":"origin not allowed"})");
    EXPECT_NE(server_->request("GET", "/api/v1/apps/notes/identity").header("access-control-allow-origin"), "*");
}

TEST_F(AppIdentityTest, InterfaceFilesFromTheRowsFolder) {
    const fs::path ui = dir_.path() / "ui";
    fs::create_directories(ui / "sub");
    // Each stream is a temporary that is destroyed at the end of its statement, so the file is
    // flushed and closed before a request reads it.
    std::ofstream(ui / "index.html") << "<index>";
    std::ofstream(ui / "app.js") << "js";
    std::ofstream(ui / "sub" / "index.html") << "<sub>";
    std::ofstream(ui / "Logo.PNG") << "png";
    add_app_agent("notes", "Notes");
    set("notes", "app_ui_path", ui.string());
    // This app keeps no interface folder in its row, so its files answer 404 just as those of an
    // unknown app do.
    add_app_agent("bare", "Bare");
    struct Case {
        std::string path;
        int status;
        std::string body, type;
        bool cached;
    };
    // A path that names no file gets the root index.html with 200, so the page can route it
    // itself. The folder "sub" counts as such a path: its own index is served only when named in
    // full. Two dots inside a name are enough for 400, even in "a..b". The ending is matched by
    // case, so Logo.PNG gets the generic type.
    const std::vector<Case> cases = {
        {"/apps/notes/ui/", 200, "<index>", "text/html; charset=utf-8", false},
        {"/apps/notes/ui/app.js", 200, "js", "application/javascript; charset=utf-8", true},
        {"/apps/notes/ui/sub/index.html", 200, "<sub>", "text/html; charset=utf-8", false},
        {"/apps/notes/ui/Logo.PNG", 200, "png", "application/octet-stream", true},
        {"/apps/notes/ui/no/such/route", 200, "<index>", "text/html; charset=utf-8", false},
        {"/apps/notes/ui/sub", 200, "<index>", "text/html; charset=utf-8", false},
        {"/apps/notes/ui/a..b", 400, "", "", false},
        {"/apps/bare/ui/index.html", 404, "", "", false},
        {"/apps/ghost/ui/", 404, "", "", false},
    };
    for (const auto& c : cases) {
        auto r = server_->request("GET", "/api/v1" + c.path);
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(r.body, c.body) << c.path;
        if (!c.type.empty()) {
            EXPECT_EQ(r.header("content-type"), c.type) << c.path;
        }
        // Comparing against c.cached checks both ways: scripts and images may be kept for an hour,
        // while pages and errors must not carry that header.
        EXPECT_EQ(r.header("cache-control").starts_with("public, max-age=3600"), c.cached) << c.path;
        EXPECT_EQ(r.header("content-security-policy"),
                  "sandbox allow-scripts allow-forms allow-popups allow-modals; frame-ancestors 'none'")
            << c.path;
        // Both roads give a page the same rules, so its own scripts load.
        if (c.path.ends_with("/ui/")) continue;  // the folder itself is the interface's own page there
        // The same path without the /api/v1 prefix goes through the folder lookup set in SetUp.
        // Status and body must agree for errors as well; the policy header is compared only for
        // files that were served.
        auto top = server_->request("GET", c.path);
        EXPECT_EQ(top.status, c.status) << c.path;
        EXPECT_EQ(top.body, c.body) << c.path;
        if (c.status == 200) {
            EXPECT_EQ(r.has_header("content-security-policy"), top.has_header("content-security-policy")) << c.path;
            EXPECT_EQ(r.header("content-security-policy"), top.header("content-security-policy")) << c.path;
        }
    }
}

}  // namespace
}  // namespace orvo::server::test
