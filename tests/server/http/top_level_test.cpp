// The routes beside the API: health, discovery, app files, the SDK script,
// the web-interface fallback; request logging; the active-runs listing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "router_test_util.h"
#include "server/http/middleware_layers.h"
#include "server/http/request_log_text.h"
#include "support/temp_dir.h"

namespace orvo::server::test {
namespace {

namespace fs = std::filesystem;

// Missing parent folders are created first. The stream is a temporary that closes at the end of
// the statement, so the file is complete before the server can read it.
void write_file(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

TEST(TopLevel, HealthAndDiscovery) {
    RouterServer server({});
    auto health = server.request("GET", "/health");
    EXPECT_EQ(health.status, 200);
    // Compared as text, so key order and spacing count. The version is a literal here and in the
    // two discovery bodies, and has to change together with the one the server reports.
    EXPECT_EQ(health.body, R"({"status":"ok","version":"0.12.14"})");
    EXPECT_EQ(health.header("content-type"), "application/json");

    ::unsetenv("PORT");
    // One server instance answers with the default port here and with 8080 after the variable is
    // set, so PORT is read on each request and not once at start. The variable belongs to the
    // whole process, hence the unset at the end.
    EXPECT_EQ(server.request("GET", "/server.json").body, R"({"host":"localhost","port":"27895","starterInstallCodes":[],"version":"0.12.14"})");
    ::setenv("PORT", "8080", 1);
    EXPECT_EQ(server.request("GET", "/server.json").body, R"({"host":"localhost","port":"8080","starterInstallCodes":[],"version":"0.12.14"})");
    ::unsetenv("PORT");
    // A known path with the wrong method gives 405 and does not drop through to the fallback.
    EXPECT_EQ(server.request("POST", "/health").status, 405);
}

TEST(TopLevel, FallbackServesTheInterface) {
    RouterParts parts;
    // Only two names exist. For any other path nullopt is returned, and the router then has to
    // come back for index.html.
    parts.embedded_asset = [](std::string_view path, bool) -> std::optional<net::Response> {
        if (path == "index.html") return net::Response::text(200, "<start>", "text/html; charset=utf-8");
        if (path == "assets/app.js") return net::Response::text(200, "js", "application/javascript");
        return std::nullopt;
    };
    RouterServer server(std::move(parts));
    // The fallback does not depend on the method, as the POST row shows. /api/v1x belongs to the
    // interface, because the API prefix ends at a segment.
    for (auto [method, path] : {std::pair{"GET", "/a/b/c/d"}, {"POST", "/a/b/c/d"}, {"GET", "/"},
                                {"GET", "/api/v1x"}}) {
        auto res = server.request(method, path);
        EXPECT_EQ(res.status, 200) << method << " " << path;
        EXPECT_EQ(res.body, "<start>") << path;
    }
    EXPECT_EQ(server.request("GET", "/assets/app.js").body, "js");
    // The encoded dots decode to a parent segment, which is rejected before the fallback can
    // answer with the start page.
    EXPECT_EQ(server.request("GET", "/a/%2E%2E/b").status, 400);
}

TEST(TopLevel, UnknownApiPathsAnswerJsonNotFound) {
    RouterParts parts;
    // Answers every path, so an API request slipping through to the interface would show up as 200
    // with the start page.
    parts.embedded_asset = [](std::string_view, bool) -> std::optional<net::Response> {
        return net::Response::text(200, "<start>", "text/html; charset=utf-8");
    };
    parts.api.set("list_chats", [](net::Request&) { return net::Response::json(200, "[]"); });
    RouterServer server(std::move(parts));
    // The bare prefix, with and without its slash, belongs to the API too. A trailing slash makes
    // a different path: /api/v1/chats/ is unknown although /api/v1/chats is registered.
    for (auto [method, path] : {std::pair{"GET", "/api/v1/unknown/route"}, {"POST", "/api/v1/unknown"},
                                {"GET", "/api/v1/"}, {"GET", "/api/v1"}, {"DELETE", "/api/v1/chats/x/y/z"},
                                {"GET", "/api/v1/chats/"}}) {
        auto res = server.request(method, path);
        EXPECT_EQ(res.status, 404) << method << " " << path;
        EXPECT_EQ(res.body, R"({"error":"not found"})") << path;
        EXPECT_EQ(res.header("content-type"), "application/json") << path;
        EXPECT_EQ(res.header("cache-control"), "no-store, no-cache, must-revalidate, private") << path;
    }
    // The counterparts: a registered route still works, a wrong method on it is 405 and not 404,
    // and a path outside the API still gets the interface.
    EXPECT_EQ(server.request("GET", "/api/v1/chats").body, "[]");
    EXPECT_EQ(server.request("PATCH", "/api/v1/chats").status, 405);
    EXPECT_EQ(server.request("GET", "/settings").body, "<start>");
}

TEST(TopLevel, AppInterfaceFiles) {
    orvo::test::TempDir dir;
    auto ui = dir.path() / "app-ui";
    write_file(ui / "index.html", "<index>");
    write_file(ui / "js/main.js", "main");
    write_file(ui / "logo.PNG", "png");
    write_file(dir.path() / "secret.txt", "outside");
    // The link lies inside the app folder but points to a file outside it. Serving it would return
    // the text outside; the table expects the index instead.
    fs::create_symlink(dir.path() / "secret.txt", ui / "link.txt");
    RouterParts parts;
    // The folder path is captured by value, so the callback does not depend on the local variable.
    // An id without a folder leads to 404.
    parts.app_ui_folder = [ui](std::string_view id) -> std::optional<fs::path> {
        if (id == "app1") return ui;
        return std::nullopt;
    };
    RouterServer server(std::move(parts));
    struct Case {
        const char* path;
        int status;
        const char* body;
        const char* type;  // nullptr: not checked
        bool cached;
    };
    // Only a file that was really found is cacheable. The index sent in place of a missing one is
    // not, since a cached copy would hide a file that turned up there later. Two dots within a
    // name, as in a..b, are enough for a 400, and the upper-case PNG ending is served as plain
    // bytes.
    const Case cases[] = {
        {"/apps/app1/ui/js/main.js", 200, "main", "application/javascript; charset=utf-8", true},
        {"/apps/app1/ui/missing.js", 200, "<index>", "text/html; charset=utf-8", false},
        {"/apps/app1/ui/logo.PNG", 200, "png", "application/octet-stream", true},
        {"/apps/app1/ui/a..b", 400, "", nullptr, false},
        {"/apps/app1/ui/link.txt", 200, "<index>", "text/html; charset=utf-8", false},
        {"/apps/other/ui/index.html", 404, "", nullptr, false},
    };
    // The policy header at the end of the loop is expected on every row, the 400 and 404 answers
    // included.
    for (const auto& c : cases) {
        auto res = server.request("GET", c.path);
        EXPECT_EQ(res.status, c.status) << c.path;
        EXPECT_EQ(res.body, c.body) << c.path;
        if (c.type) {
            EXPECT_EQ(res.header("content-type"), c.type) << c.path;
        }
        EXPECT_EQ(res.header("cache-control"), c.cached ? "public, max-age=3600" : "") << c.path;
        // A page of its own origin, framed by nobody.
        EXPECT_EQ(res.header("content-security-policy"),
                  "sandbox allow-scripts allow-forms allow-popups allow-modals; frame-ancestors 'none'")
            << c.path;
    }
}

// An app's folder root is its own index (or its 404), never the interface's.
TEST(TopLevel, AppInterfaceRootIsTheAppsIndex) {
    orvo::test::TempDir dir;
    auto ui = dir.path() / "app-ui";
    write_file(ui / "index.html", "<index>");
    RouterParts parts;
    // Offers the interface page for any path, so an app request that fell through to it would be
    // noticed.
    parts.embedded_asset = [](std::string_view, bool) -> std::optional<net::Response> {
        return net::Response::text(200, "<start>", "text/html; charset=utf-8");
    };
    parts.app_ui_folder = [ui](std::string_view id) -> std::optional<fs::path> {
        if (id == "app1") return ui;
        return std::nullopt;
    };
    RouterServer server(std::move(parts));
    // An extra slash leaves an empty file path as well and must also end at the app's index.
    for (const char* path : {"/apps/app1/ui/", "/apps/app1/ui//"}) {
        auto res = server.request("GET", path);
        EXPECT_EQ(res.status, 200) << path;
        EXPECT_EQ(res.body, "<index>") << path;
        EXPECT_EQ(res.header("cache-control"), "") << path;
        EXPECT_TRUE(res.header("content-security-policy").starts_with("sandbox allow-scripts ")) << path;
        // Without this keyword a browser gives the sandboxed page an opaque origin, which keeps it
        // from the storage and pages of the server's own origin. Adding it would undo that
        // separation.
        EXPECT_EQ(res.header("content-security-policy").find("allow-same-origin"), std::string::npos) << path;
    }
    auto other = server.request("GET", "/apps/other/ui/");
    EXPECT_EQ(other.status, 404);
    EXPECT_EQ(other.body.find("<start>"), std::string::npos);
}

TEST(TopLevel, SdkScriptIsBuiltIn) {
    RouterServer server({});
    auto res = server.request("GET", "/sdk/orvo.global.js");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.header("content-type"), "application/javascript; charset=utf-8");
    EXPECT_EQ(res.header("cache-control"), "public, max-age=3600");
    // Looks for a few names and paths in the text only; the script is not run.
    for (const char* part : {"window.Orvo", "identity", "api", "socket", "/ws/app/", "/api/v1/apps/"}) {
        EXPECT_NE(res.body.find(part), std::string::npos) << part;
    }
}

TEST(TopLevel, SignInLandingQueryRefusesRepeats) {
    RouterParts parts;
    // Echoes both fields with a dash for an absent one, so the body shows what the query parser
    // delivered.
    parts.complete_orvoai_sign_in = [](OAuthCallbackQuery q) {
        return "<p>" + q.code.value_or("-") + "/" + q.error.value_or("-") + "</p>";
    };
    RouterServer server(std::move(parts));
    auto ok = server.request("GET", "/auth/orvoai/callback?error=denied");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "<p>-/denied</p>");
    EXPECT_EQ(ok.header("content-type"), "text/html; charset=utf-8");
    // A repeated field is refused with the parser's message, and neither of the two codes reaches
    // the handler.
    auto twice = server.request("GET", "/auth/orvoai/callback?code=a&code=b");
    EXPECT_EQ(twice.status, 400);
    EXPECT_EQ(twice.body, "Failed to deserialize query string: duplicate field `code`");
}

std::string read_log(const fs::path& dir) {
    // Flushed first, because lines still waiting in the logger would be absent from the file.
    core::flush_logs();
    std::ifstream in(dir / "orvo.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(RequestLogging, ServerErrorsAreLoggedOnce) {
    orvo::test::TempDir dir;
    core::init_logging({.dir = dir.path(), .filter = "info", .console = false});
    RouterParts parts;
    // The three handlers probe the range that counts as a server error: 500 and 599 lie in it, 600
    // is just beyond.
    parts.api.set("list_chats", [](net::Request&) { return error_json_response(500, "boom"); });
    parts.api.set("list_memories", [](net::Request&) { return error_json_response(599, "odd"); });
    parts.api.set("list_tasks", [](net::Request&) { return error_json_response(600, "beyond"); });
    {
        // The inner scope destroys the server before the log is read, so nothing is still handling
        // requests by then.
        RouterServer server(std::move(parts));
        EXPECT_EQ(server.request("GET", "/api/v1/chats?x=1").status, 500);
        EXPECT_EQ(server.request("GET", "/api/v1/memories").status, 599);
        EXPECT_EQ(server.request("GET", "/nothing").status, 404);
        EXPECT_EQ(server.request("DELETE", "/api/v1/user/me").status, 401);
        server.request("GET", "/api/v1/tasks");
    }
    auto log = read_log(dir.path());
    // Logging goes back to the console before the checks, and before the temporary folder holding
    // the log file is removed.
    core::init_logging({.dir = {}, .filter = "info", .console = true});
    auto count = [&](std::string_view needle) {
        std::size_t n = 0;
        // Counts by searching again one character after each hit.
        for (auto pos = log.find(needle); pos != std::string::npos; pos = log.find(needle, pos + 1)) ++n;
        return n;
    };
    // Of the five requests only the 500 and the 599 count as failed. The 404, the 401 and the 600
    // must leave no such line.
    EXPECT_EQ(count("request failed"), 2u) << log;
    EXPECT_EQ(count("Status code: 500 Internal Server Error"), 1u) << log;
    EXPECT_EQ(count("Status code: 599 <unknown status code>"), 1u) << log;
    EXPECT_NE(log.find(R"(uri="/api/v1/chats?x=[redacted]")"), std::string::npos) << log;
    EXPECT_EQ(count("started processing request"), 0u) << "debug events stay below the info filter";
}

TEST(RequestLogging, QueryValuesNeverReachTheLog) {
    orvo::test::TempDir dir;
    // The debug filter lets the finished-request lines through as well, so they are searched for
    // leaked values too.
    core::init_logging({.dir = dir.path(), .filter = "debug", .console = false});
    RouterParts parts;
    parts.api.set("integration_oauth_callback", [](net::Request&) { return error_json_response(500, "exchange failed"); });
    parts.api.set("list_chats", [](net::Request&) { return error_json_response(503, "busy"); });
    {
        RouterServer server(std::move(parts));
        EXPECT_EQ(server.request("GET", "/api/v1/integrations/oauth/callback?code=SIGNIN-CODE-42&state=STATE-77").status,
                  500);
        // The last parameter has no equals sign. Its text might itself be a secret, so it has to
        // vanish completely and not be kept as a name.
        EXPECT_EQ(server.request("GET", "/api/v1/chats?token=TOKEN-1&key=KEY-2&flag").status, 503);
        // This request and the next are turned away for their host and their origin, with 421 and
        // 403. Each refusal writes a log line of its own, so redaction has to hold there as well.
        EXPECT_EQ(server.request("GET", "/health?key=KEY-3", "Host: evil.example\r\n").status, 421);
        EXPECT_EQ(server.request("GET", "/health?token=TOKEN-4", "Origin: http://localhost:8000\r\n").status, 403);
    }
    auto log = read_log(dir.path());
    core::init_logging({.dir = {}, .filter = "info", .console = true});
    for (const char* secret : {"SIGNIN-CODE-42", "STATE-77", "TOKEN-1", "KEY-2", "KEY-3", "TOKEN-4", "flag"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " was logged:\n" << log;
    }
    // Finding these lines proves that the requests were logged at all; with an empty log the
    // search for secrets above would pass without showing anything.
    for (const char* line : {
             R"(request failed method=GET uri="/api/v1/integrations/oauth/callback?code=[redacted]&state=[redacted]")",
             R"(request failed method=GET uri="/api/v1/chats?token=[redacted]&key=[redacted]&[redacted]")",
             R"(finished processing request method=GET uri="/api/v1/chats?token=[redacted]&key=[redacted]&[redacted]")",
             R"(refused request for another host method=GET uri="/health?key=[redacted]")",
             R"(refused request from untrusted origin method=GET uri="/health?token=[redacted]")",
         }) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
}

TEST(RequestLogging, LoggableTargets) {
    // Everything up to the question mark stays. In each piece between ampersands the name before
    // the first equals sign is kept and the rest replaced, so a=b=c becomes a=[redacted]. An empty
    // value has nothing to hide and stays empty, empty pieces keep their ampersands, and a
    // fragment disappears along with the value before it.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/a/b", "/a/b"},
        {"/a?", "/a?"},
        {"/cb?code=abc&state=xyz", "/cb?code=[redacted]&state=[redacted]"},
        {"/x?empty=&k=v", "/x?empty=&k=[redacted]"},
        {"/x?bare", "/x?[redacted]"},
        {"/x?a=1&&b=2", "/x?a=[redacted]&&b=[redacted]"},
        {"/x?a=b=c", "/x?a=[redacted]"},
        {"/x?=v", "/x?=[redacted]"},
        {"/x?a=1#frag", "/x?a=[redacted]"},
        {"*", "*"},
    };
    for (const auto& [target, logged] : cases) EXPECT_EQ(loggable_target(target), logged) << target;
}

TEST(RequestLogging, StatusTexts) {
    EXPECT_EQ(status_code_text(500), "Status code: 500 Internal Server Error");
    EXPECT_EQ(status_code_text(503), "Status code: 503 Service Unavailable");
    EXPECT_EQ(status_code_text(507), "Status code: 507 Insufficient Storage");
    // A code without a standard reason phrase gets a fixed placeholder, so the text keeps its
    // shape.
    EXPECT_EQ(status_code_text(599), "Status code: 599 <unknown status code>");
}

TEST(ActiveRuns, TopLevelRunsWithChildCounts) {
    // Taken once, so that all ages below are measured from the same instant.
    auto now = std::chrono::steady_clock::now();
    auto entry = [&](std::string id, std::optional<std::string> parent, std::chrono::milliseconds age) {
        ActiveRunEntry e;
        e.run_id = std::move(id);
        e.session_key = "agent:a:web";
        e.entity_id = "a";
        e.entity_name = "Alpha";
        e.origin = "web";
        e.channel = "web";
        e.parent_run_id = std::move(parent);
        // A negative age puts the registration into the future, which the last entry uses.
        e.registered_at = now - age;
        e.iteration_count = 3;
        e.tool_call_count = 4;
        e.current_tool = "bash";
        return e;
    };
    // Two of the five are listed. c1 and c2 appear only as the child count of r1. The orphan names
    // a parent that is not in the list, yet it is not promoted to a top-level run.
    std::vector<ActiveRunEntry> entries = {
        entry("r1", std::nullopt, std::chrono::milliseconds(2900)),
        entry("c1", "r1", std::chrono::milliseconds(100)),
        entry("c2", "r1", std::chrono::milliseconds(100)),
        entry("orphan", "gone", std::chrono::milliseconds(100)),
        entry("future", std::nullopt, std::chrono::milliseconds(-5000)),
    };
    RouterParts parts;
    // The callback holds its own copy of the entries.
    parts.active_runs = [entries] { return entries; };
    RouterServer server(std::move(parts));
    auto res = server.request("GET", "/api/v1/runs/active");
    // Fatal, because parsing an error body as JSON or indexing a list that is too short would hide
    // the real cause.
    ASSERT_EQ(res.status, 200);
    auto body = nlohmann::json::parse(res.body);
    ASSERT_EQ(body["runs"].size(), 2u);
    auto first = body["runs"][0];
    EXPECT_EQ(first["runId"], "r1");
    EXPECT_EQ(first["childCount"], 2);
    // 2900 milliseconds are cut to 2 whole seconds, not rounded to 3.
    EXPECT_EQ(first["elapsedSecs"], 2);
    EXPECT_TRUE(first["parentRunId"].is_null());
    EXPECT_EQ(first["currentTool"], "bash");
    // The run registered five seconds ahead shows 0 rather than a negative time or a huge unsigned
    // one.
    EXPECT_EQ(body["runs"][1]["elapsedSecs"], 0);
    EXPECT_EQ(body["runs"][1]["childCount"], 0);
    // Pins the order of keys in the raw text, which the parsed object cannot show: channel comes
    // before childCount, in alphabetical order.
    EXPECT_EQ(res.body.substr(0, 30), R"({"runs":[{"channel":"web","chi)");
}

}  // namespace
}  // namespace orvo::server::test
