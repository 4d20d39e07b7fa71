// orvoapp:// answers: app lookup, own files with the preamble, refused paths,
// the proxy to the app's API on a fake local server, and the page fallback.
#include "app/app_scheme.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/fake_http_server.h"
#include "support/temp_dir.h"

namespace orvo::app {
namespace {

namespace fs = std::filesystem;
using orvo::test::FakeHttpServer;
using orvo::test::ScriptedResponse;
using orvo::test::TempDir;

// Each test gets a fresh folder tree, a fake API server and a context joining the two. The server
// is a member declared before the context, so its port is known when the constructor body builds
// the proxy.
class AppScheme : public ::testing::Test {
protected:
    AppScheme() {
        dir.write("user/agents/myapp/ui/index.html", "<html><head><title>t</title></head><body>app</body></html>");
        dir.write("user/agents/myapp/ui/app.js", "js");
        dir.write("user/agents/myapp/ui/logo.SVG", "svg");
        dir.write("user/agents/myapp/ui/.htaccess", "h");
        dir.write("user/agents/myapp/ui/plain.html", "<HEAD></HEAD>x");
        // The folder name differs from the manifest's id, so this app can be found only by reading
        // the manifest.
        dir.write("user/agents/other-folder/manifest.json", R"({"id":"ByManifest"})");
        dir.write("user/agents/other-folder/ui/index.html", "<head>manifest</head>");
        dir.write("user/agents/noui/manifest.json", R"({"id":"noui-app"})");
        // The page lies in web rather than ui, so this app has a manifest but no pages to serve.
        dir.write("user/agents/noui/web/index.html", "x");
        // By bytes 1.10.0 sorts before 1.2.0, so picking the newest version here requires a
        // numeric comparison.
        dir.write("orvo/agents/versioned/1.2.0/ui/index.html", "<head>old</head>");
        dir.write("orvo/agents/versioned/1.10.0/ui/index.html", "<head>new</head>");
        dir.write("secret.txt", "secret");
        // The link sits inside the ui folder but points outside it. A check of the request path
        // alone would not notice that.
        fs::create_symlink(dir.path() / "secret.txt", dir.path() / "user/agents/myapp/ui/leak.txt");
        ctx.data_dir = dir.path();
        // This number is separate from the fake server's port, which reaches the handler only
        // through the proxy below.
        ctx.port = 28000;
        ctx.proxy = local_server_proxy(server.port());
    }
    SchemeResponse get(const std::string& uri, const std::string& method = "GET") {
        SchemeRequest r;
        r.method = method;
        r.uri = uri;
        return handle_app_request(r, ctx);
    }
    TempDir dir;
    FakeHttpServer server;
    AppSchemeContext ctx;
};

TEST_F(AppScheme, PreflightAndUnknownApp) {
    // The app does not exist, yet the preflight gets 204: OPTIONS is answered without a successful
    // app lookup.
    auto pre = get("orvoapp://nobody/x", "OPTIONS");
    EXPECT_EQ(pre.status, 204);
    EXPECT_EQ(pre.header("Access-Control-Allow-Methods"), "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    EXPECT_EQ(pre.header("Access-Control-Allow-Headers"), "Content-Type, Authorization");
    EXPECT_EQ(pre.header("Access-Control-Max-Age"), "86400");
    auto none = get("orvoapp://nobody/");
    EXPECT_EQ(none.status, 404);
    EXPECT_EQ(none.body, "App not found: nobody");
    EXPECT_EQ(none.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(get("orvoapp://noui-app/").status, 404);
}

TEST_F(AppScheme, OwnFilesAndLookup) {
    // The fake API answers 404 to everything, so each result below comes from the app's own files,
    // the page fallback or a refusal.
    server.set_handler([](const auto&) { return ScriptedResponse::text(404, "no"); });
    struct Case {
        std::string uri;
        int status;
        std::string type;
        std::string body_has;
    };
    // App ids match without regard to case, but the preamble keeps the spelling from the address.
    // A missing path without an extension or ending in .html gets the index page, while missing.js
    // stays 404. Any ".." is refused with 400, even inside a name like a..b.js, and so are its
    // percent-encoded form and an encoded zero byte.
    const Case cases[] = {
        {"orvoapp://MyApp/", 200, "text/html; charset=utf-8", "<head><meta name=\"orvo-app-id\" content=\"MyApp\">"},
        {"orvoapp://myapp/app.js", 200, "application/javascript; charset=utf-8", "js"},
        {"orvoapp://myapp/logo.SVG", 200, "application/octet-stream", "svg"},
        {"orvoapp://myapp/.htaccess", 200, "application/octet-stream", "h"},
        {"orvoapp://myapp/plain.html", 200, "text/html; charset=utf-8", "<HEAD></HEAD>x"},
        {"orvoapp://bymanifest/", 200, "text/html; charset=utf-8", "</script>manifest"},
        {"orvoapp://versioned/", 200, "text/html; charset=utf-8", "</script>new"},
        {"orvoapp://myapp/settings", 200, "text/html; charset=utf-8", "<body>app</body>"},
        {"orvoapp://myapp/about.html", 200, "text/html; charset=utf-8", "<body>app</body>"},
        {"orvoapp://myapp/missing.js", 404, "text/plain", "Not Found"},
        {"orvoapp://myapp/leak.txt", 404, "text/plain", "Not Found"},
        {"orvoapp://myapp/a..b.js", 400, "text/plain", "Bad Request"},
        {"orvoapp://myapp/%2e%2e/secret.txt", 400, "text/plain", "Bad Request"},
        {"orvoapp://myapp/x%00.js", 400, "text/plain", "Bad Request"},
    };
    for (const auto& c : cases) {
        auto r = get(c.uri);
        EXPECT_EQ(r.status, c.status) << c.uri;
        EXPECT_EQ(r.header("Content-Type"), c.type) << c.uri;
        EXPECT_NE(r.body.find(c.body_has), std::string::npos) << c.uri << ": " << r.body;
        EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*") << c.uri;
    }
    // The preamble goes in after a lowercase head tag only. A page with an uppercase HEAD is
    // served as it is.
    EXPECT_EQ(get("orvoapp://myapp/plain.html").body.find("orvo-app-id"), std::string::npos);
}

TEST_F(AppScheme, ProxyGoesToTheAppApiOnly) {
    server.set_handler([](const orvo::test::RecordedRequest& r) {
        // Only these targets and the broken one below exist on the fake server. A wrongly built
        // target therefore gets 404 and shows up as a wrong status.
        if (r.target == "/api/v1/apps/myapp/api/items?x=1" || r.target == "/api/v1/apps/myapp/api/items" ||
            r.target == "/api/v1/apps/myapp/identity") {
            auto a = ScriptedResponse::text(201, "made", "application/json");
            return a;
        }
        if (r.target == "/api/v1/apps/myapp/api/broken") return ScriptedResponse::text(500, "boom", "text/plain");
        return ScriptedResponse::text(404, "no");
    });
    // The path has no matching file, so it is forwarded under the app's API prefix: /items?x=1
    // becomes /api/v1/apps/myapp/api/items?x=1, query included.
    SchemeRequest post{"POST", "orvoapp://myapp/items?x=1", "application/json", R"({"a":1})"};
    auto r = handle_app_request(post, ctx);
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(r.body, "made");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // The preamble's rewrite of http://localhost:{port}/apps/{id}/api/... keeps its path.
    EXPECT_EQ(handle_app_request({"DELETE", "orvoapp://myapp/apps/myapp/api/items", "text/plain", "gone"}, ctx).status,
              201);
    EXPECT_EQ(handle_app_request({"POST", "orvoapp://myapp/apps/myapp/api/items", "application/json", ""}, ctx).status,
              201);
    // A 500 from the API is passed on instead of being hidden behind the index page. The recorded
    // request further down shows that HEAD is forwarded as GET.
    EXPECT_EQ(get("orvoapp://myapp/broken", "HEAD").status, 500);
    // Anything else of the server stays out of reach.
    EXPECT_EQ(get("orvoapp://myapp/api/v1/settings.json").status, 404);
    // The app's other routes under /api/v1 are reached as they are; another app's are not.
    EXPECT_EQ(get("orvoapp://myapp/api/v1/apps/myapp/identity").status, 201);
    auto other = get("orvoapp://myapp/api/v1/apps/other/identity");  // its own API said 404: the page
    EXPECT_NE(other.body.find("<body>app</body>"), std::string::npos);

    auto seen = server.requests();
    // The count must be asserted before the entries are indexed. It also shows that each of the
    // seven calls above reached the server exactly once, in call order.
    ASSERT_EQ(seen.size(), 7u);
    for (const auto& s : seen) EXPECT_EQ(s.headers.get("origin").value_or(""), "orvoapp://myapp") << s.target;
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/api/v1/apps/myapp/api/items?x=1");
    EXPECT_EQ(seen[0].headers.get("content-type").value_or(""), "application/json");
    EXPECT_EQ(seen[0].body, R"({"a":1})");
    EXPECT_EQ(seen[1].method, "DELETE");
    // The DELETE was sent with the body "gone", which the proxy leaves out.
    EXPECT_EQ(seen[1].body, "");
    EXPECT_EQ(seen[2].method, "POST");
    EXPECT_EQ(seen[2].body, "");
    // With an empty body the JSON content type is not forwarded, although the page had set it.
    EXPECT_NE(seen[2].headers.get("content-type").value_or(""), "application/json");
    EXPECT_EQ(seen[3].method, "GET");
    EXPECT_EQ(seen[1].target, "/api/v1/apps/myapp/api/items");
    EXPECT_EQ(seen[3].target, "/api/v1/apps/myapp/api/broken");
    // A path outside the app's own routes gets the app's API prefix put in front, so
    // /api/v1/settings.json cannot reach the server's real settings route. The request for the
    // other app's identity below is contained in the same way.
    EXPECT_EQ(seen[4].target, "/api/v1/apps/myapp/api/api/v1/settings.json");
    EXPECT_EQ(seen[5].target, "/api/v1/apps/myapp/identity");
    EXPECT_EQ(seen[6].target, "/api/v1/apps/myapp/api/api/v1/apps/other/identity");
}

TEST_F(AppScheme, UnreachableServerFallsBackToThePages) {
    // A failed connection is treated like a 404 from the API: settings still gets the index page,
    // and missing.js stays not found.
    ctx.proxy = local_server_proxy(1);  // nothing listens there
    EXPECT_EQ(get("orvoapp://myapp/settings").status, 200);
    EXPECT_EQ(get("orvoapp://myapp/missing.js").status, 404);
}

TEST(AppSchemeParts, MimeTable) {
    // Extensions match in lowercase only, so x.PNG gets the generic type. A name that only starts
    // with a dot, ends with one or has none counts as having no extension.
    const std::pair<const char*, const char*> cases[] = {
        {"a/b.mjs", "application/javascript; charset=utf-8"},
        {"x.htm", "text/html; charset=utf-8"},
        {"x.woff2", "font/woff2"},
        {"x.webm", "video/webm"},
        {"x.ico", "image/x-icon"},
        {"x.PNG", "application/octet-stream"},
        {".bashrc", "application/octet-stream"},
        {"dir/..", "application/octet-stream"},
        {"noext", "application/octet-stream"},
        {"x.", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(mime_for_path(path), type) << path;
}

TEST(AppSchemeParts, PreambleEscapesTheIdAndUsesThePort) {
    auto p = app_preamble("x\"</script><b>", 28001);
    EXPECT_NE(p.find("content=\"x&quot;&lt;/script&gt;&lt;b&gt;\""), std::string::npos) << p;
    EXPECT_NE(p.find(R"(O="orvoapp://"+"x\"\u003c/script\u003e\u003cb\u003e")"), std::string::npos) << p;
    EXPECT_NE(p.find(":28001(\\/.*)/"), std::string::npos) << p;
    EXPECT_EQ(p.find("27895"), std::string::npos);
}

TEST(AppSchemeParts, VersionFoldersCompareAsVersions) {
    // Number parts compare as numbers, so 2 is less than 10. A pre-release sorts before its
    // release, and a numeric pre-release part sorts before a word, as in semantic versioning.
    EXPECT_TRUE(folder_key_less("1.2.0", "1.10.0"));
    EXPECT_TRUE(folder_key_less("1.0.0-beta", "1.0.0"));
    EXPECT_TRUE(folder_key_less("1.0.0-alpha.2", "1.0.0-alpha.10"));
    EXPECT_TRUE(folder_key_less("1.0.0-2", "1.0.0-alpha"));
    // Plain byte order would put "2" before "v" and give true here.
    EXPECT_FALSE(folder_key_less("2.0.0", "v1.9.9"));
    EXPECT_TRUE(folder_key_less("abc", "abd"));
    // Two parts do not make a version, so the text decides: at the third character "1" is less
    // than "2".
    EXPECT_TRUE(folder_key_less("1.10", "1.2"));  // not versions: bytes
}

}  // namespace
}  // namespace orvo::app
