// The window shell's packaged copy of the interface: the packer over a real
// folder (every file found again byte for byte through the perfect hash,
// the digests those of sha256sum), the table built into this program, and
// the orvo://interface answers the main window falls back to.
#include "app/shell_assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "app/command_access.h"
#include "app/desktop_host.h"
#include "app/identity.h"
#include "app/navigation_policy.h"
#include "support/fake_http_server.h"
#include "support/private_bus.h"
#include "support/temp_dir.h"

namespace orvo::app {
namespace {

namespace fs = std::filesystem;
using orvo::test::TempDir;

// The digest as OpenSSL's command line gives it.
std::string openssl_digest(const fs::path& file) {
    // Hashes the file to raw bytes and encodes them as base64 on one line (-w0), in the quoted
    // form a Content-Security-Policy uses. The result does not depend on the packer's own hashing.
    // The path is put in single quotes for the shell, so spaces in it are kept.
    return "'sha256-" + test::command_output("openssl dgst -sha256 -binary '" + file.string() + "' | base64 -w0") + "'";
}

// A digest covers the exact text between the tags, so the line breaks and leading spaces here are
// part of what is hashed.
const std::string kInline = "\n  window.__boot = { base: '' };\n  import('./_app/immutable/entry/start.js');\n";
// The first script has a src and so is not inline. The second has just data-src, which does not
// name a source, and its tag is in capitals, so finding it needs a match that ignores case.
const std::string kIndex =
    "<!doctype html><html><head><script type=\"module\" src=\"/_app/immutable/entry/app.js\">"
    "</script><SCRIPT data-src=\"x\">" +
    kInline + "</SCRIPT></head><body>Orvo</body></html>";

// A small interface build: pages, scripts (.js and .mjs), a style sheet,
// binary and empty files, and names with spaces and non-ASCII letters.
struct WebBuild {
    TempDir dir;
    // The map keeps its keys sorted, and the content kept here is what the lookups are compared
    // with later.
    std::map<std::string, std::string> files;  // "/path" -> content
    WebBuild() {
        std::string binary;
        // Every byte value once, including zero and those above 127, so content cut at a zero byte
        // or changed as text would show.
        for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
        files = {{"/index.html", kIndex},
                 {"/robots.txt", "User-agent: *\n"},
                 {"/_app/immutable/entry/app.js", "export const app = 1;\n"},
                 {"/_app/immutable/entry/start.js", "export const start = \"?\\\\\";\n"},
                 {"/_app/immutable/assets/pdf.worker.min.mjs", std::string(50000, 'w')},
                 {"/_app/immutable/assets/app.css", "body{margin:0}"},
                 {"/_app/version.json", "{\"version\":\"1\"}"},
                 {"/icons/icon-192.png", binary},
                 {"/empty.txt", ""},
                 {"/a b/ü.txt", "unicode name"}};
        // Table paths start with a slash; taking it off gives the name relative to the temporary
        // folder.
        for (const auto& [path, content] : files) dir.write(path.substr(1), content);
    }
};

// Equal counts, entries that all come from the folder and a successful lookup of every file
// together show that the table holds exactly the folder's files.
TEST(ShellAssets, EveryFileIsFoundAgainAndNothingElse) {
    WebBuild web;
    const PackedShellAssets packed = pack_shell_assets(web.dir.path());
    // The table is built from the descriptor that view_packed_assets fills in from packed. Both
    // packed and views stay in scope as long as the table is used.
    ShellAssetViews views;
    view_packed_assets(packed, views);
    const ShellAssetTable table(views.descriptor);
    // ManyPathsOnePerSlot looks files up without this call, so a lookup does not depend on it.
    table.setup();

    ASSERT_EQ(table.entries().size(), web.files.size());
    // One displacement for every five files, rounded up: 10 files give (10 + 4) / 5 = 2.
    EXPECT_EQ(packed.displacements.size(), (web.files.size() + 4) / 5);
    std::size_t stored = 0;
    for (const ShellAssetEntry& e : table.entries()) {
        EXPECT_TRUE(e.path.starts_with("/")) << e.path;
        EXPECT_TRUE(web.files.contains(std::string(e.path))) << e.path;
        stored += e.brotli.size();
    }
    EXPECT_LT(stored, 60000u) << "the files are stored compressed";
    for (const auto& [path, content] : web.files) {
        auto found = table.find(path);
        ASSERT_TRUE(found) << path;
        EXPECT_EQ(*found, content) << path;
    }
    // A perfect hash sends any string to some slot, including paths that were not packed, so find
    // has to compare the stored path as well. Near misses are refused: no leading slash, other
    // letter case, a trailing slash, a query.
    for (const char* missing : {"/index.htm", "index.html", "/", "", "/INDEX.HTML", "/robots.txt/", "/nope.js",
                                "\\index.html", "/_app/immutable/entry/app.js?x"}) {
        EXPECT_FALSE(table.find(missing)) << missing;
    }

    // One digest per script file, in path order, as OpenSSL computes it;
    // the page's inline script after them, for that page only.
    const std::vector<std::string> scripts = {
        openssl_digest(web.dir.path() / "_app/immutable/assets/pdf.worker.min.mjs"),
        openssl_digest(web.dir.path() / "_app/immutable/entry/app.js"),
        openssl_digest(web.dir.path() / "_app/immutable/entry/start.js")};
    // The order counts: assets/ sorts before entry/, so the .mjs file comes first. The style sheet
    // and the other files have no digest here.
    EXPECT_EQ(packed.script_digests, scripts);
    // 32 bytes of SHA-256 make 44 base64 characters; with "sha256-" (7) and two quotes that is 53.
    for (const std::string& d : scripts) EXPECT_EQ(d.size(), 53u) << d;
    TempDir other;
    // Kept in a named variable because for_index holds views, which would dangle if the string
    // were a temporary.
    const std::string inline_digest = openssl_digest(other.write("inline.js", kInline));
    std::vector<std::string_view> for_index(scripts.begin(), scripts.end());
    for_index.push_back(inline_digest);
    // The page gets the three file digests and then its inline one. For robots.txt the list ends
    // after the three.
    EXPECT_EQ(table.digests_for("/index.html"), for_index);
    EXPECT_EQ(table.digests_for("/robots.txt"), std::vector<std::string_view>(scripts.begin(), scripts.end()));
}

TEST(ShellAssets, InlineScriptsAreThoseWithoutASource) {
    struct Case {
        std::string html;
        std::vector<std::string_view> scripts;
    };
    // The tag name has to end after "script", so <scripts> is not one. Attributes may be separated
    // by a line break and need no quotes, and the closing tag may contain a space. An empty script
    // still counts and gives an empty text, while one without a closing tag is left out.
    const std::vector<Case> cases = {
        {"<script>a()</script><script src=x.js></script><script\nsrc='y'>z</script>", {"a()"}},
        {"<script type=module>b</script><scripts>no</scripts><script data-src=q>c</script>", {"b", "c"}},
        {"<SCRIPT>d</script ><script>unclosed", {"d"}},
        {"<script></script>", {""}},
        {"no scripts", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(inline_scripts(c.html), c.scripts) << c.html;
}

// Seventy times as many paths as the small build, and alike except for a number, which puts the
// search for a free slot per path to work.
TEST(ShellAssets, ManyPathsOnePerSlot) {
    TempDir dir;
    // Each file holds its own number, so a path that led to another file's slot would return the
    // wrong content.
    for (int i = 0; i < 700; ++i) dir.write("_app/immutable/chunks/c" + std::to_string(i) + ".js", std::to_string(i));
    const PackedShellAssets packed = pack_shell_assets(dir.path());
    ShellAssetViews views;
    view_packed_assets(packed, views);
    const ShellAssetTable table(views.descriptor);
    ASSERT_EQ(table.entries().size(), 700u);
    for (int i = 0; i < 700; ++i) {
        auto found = table.find("/_app/immutable/chunks/c" + std::to_string(i) + ".js");
        ASSERT_TRUE(found) << i;
        EXPECT_EQ(*found, std::to_string(i));
    }
    // The first number past the last file: it looks like a packed path but has to be refused.
    EXPECT_FALSE(table.find("/_app/immutable/chunks/c700.js"));
    // All 700 files are scripts. The folder has no index.html, so no inline digest is added for
    // that page.
    EXPECT_EQ(table.digests_for("/index.html").size(), 700u);
}

TEST(ShellAssets, AMissingFolderGivesAnEmptyTableThatSaysWhy) {
    TempDir dir;
    // The subfolder was never created. Packing it gives an empty result instead of an error.
    const PackedShellAssets packed = pack_shell_assets(dir.path() / "build");
    EXPECT_TRUE(packed.slots.empty());
    // The generated text is C++ source: it names the function embedded_shell_assets and carries
    // the reason as a string_view literal.
    const std::string source = shell_asset_source(packed, "built without web/build");
    EXPECT_NE(source.find("embedded_shell_assets()"), std::string::npos);
    EXPECT_NE(source.find("\"built without web/build\"sv"), std::string::npos);

    ShellAssetViews views;
    view_packed_assets(packed, views);
    const ShellAssetTable table(views.descriptor);
    EXPECT_TRUE(table.empty());
    EXPECT_FALSE(table.find("/index.html"));
    EXPECT_TRUE(table.digests_for("/index.html").empty());
    // With an empty table the host offers no address for the packaged interface and answers 404
    // even for its start page.
    DesktopHost host(28000, views.descriptor);
    EXPECT_FALSE(host.packaged_interface_url());
    EXPECT_EQ(host.packaged_interface_request("orvo://interface/").status, 404);
}

// The table this program was built with: the interface's build folder when
// the build had one (every file found again with its bytes), else empty
// with the reason the shell gives.
TEST(ShellAssets, TheBuiltInTableHoldsTheWebBuild) {
    const ShellAssetTable table(embedded_shell_assets());
    // The folder's path is fixed when the test is compiled, but its files are read when the test
    // runs. A folder changed since the table was built therefore fails the comparison.
    const fs::path web = fs::path(ORVO_WEB_BUILD_DIR);
    // With an error code a missing folder reads as "not a directory" and does not throw.
    std::error_code ec;
    if (!fs::is_directory(web, ec)) {
        EXPECT_TRUE(table.empty());
        EXPECT_NE(table.missing_reason().find("web/build"), std::string_view::npos) << table.missing_reason();
        return;
    }
    std::size_t files = 0;
    std::size_t scripts = 0;
    for (const auto& entry : fs::recursive_directory_iterator(web)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        // Turns a file's place into its table path, for example _app/version.json below the folder
        // into "/_app/version.json", with forward slashes.
        const std::string path = "/" + entry.path().lexically_relative(web).generic_string();
        if (path.ends_with(".js") || path.ends_with(".mjs")) ++scripts;
        auto found = table.find(path);
        ASSERT_TRUE(found) << path;
        EXPECT_EQ(*found, test::read_file(entry.path())) << path;
    }
    EXPECT_EQ(table.entries().size(), files);
    // At least as many and not exactly as many, because inline scripts of index.html add digests
    // beyond those of the script files.
    EXPECT_GE(table.digests_for("/index.html").size(), scripts);
    EXPECT_TRUE(table.missing_reason().empty());
}

TEST(ShellAssets, PackagedInterfaceAnswers) {
    WebBuild web;
    const PackedShellAssets packed = pack_shell_assets(web.dir.path());
    ShellAssetViews views;
    view_packed_assets(packed, views);
    DesktopHost host(28000, views.descriptor);
    ASSERT_EQ(host.packaged_interface_url(), "orvo://interface/");

    // Finds a header by its exact name and gives the first match. A missing header gives an empty
    // string, which the checks below read as "no policy".
    auto header = [](const AppSchemeAnswer& a, std::string_view name) -> std::string {
        for (const auto& [n, v] : a.headers) {
            if (n == name) return v;
        }
        return "";
    };
    struct Case {
        const char* uri;
        int status;
        std::string body;
        const char* type;
        // Whether the answer must carry a Content-Security-Policy. In these cases the HTML pages
        // have one and the rest do not.
        bool policy;
    };
    // A path that names no file, such as settings/general, gets the start page so that the
    // interface can do its own routing, but a missing script is a 404. Server paths (health, api,
    // ws) answer 502 with a JSON error, because the packaged copy has no server behind it. Another
    // host, a port or another scheme gives 404.
    const std::vector<Case> cases = {
        {"orvo://interface/", 200, kIndex, "text/html", true},
        {"orvo://interface/index.html?x=1#top", 200, kIndex, "text/html", true},
        {"orvo://interface/settings/general", 200, kIndex, "text/html", true},
        {"orvo://interface/_app/immutable/entry/app.js", 200, web.files["/_app/immutable/entry/app.js"], "javascript",
         false},
        {"orvo://interface/_app/immutable/assets/app.css", 200, "body{margin:0}", "text/css", false},
        {"orvo://interface/_app/immutable/entry/gone.js", 404, "not found", "text/plain", false},
        {"orvo://elsewhere/index.html", 404, "not found", "text/plain", false},
        {"orvo://interface/health", 502, R"({"error":"the local server is not reachable"})", "application/json", false},
        {"orvo://interface/api/v1/agents?x=1", 502, R"({"error":"the local server is not reachable"})",
         "application/json", false},
        {"orvo://interface/ws", 502, R"({"error":"the local server is not reachable"})", "application/json", false},
        {"orvo://interface:8080/", 404, "not found", "text/plain", false},
        {"orvoapp://interface/", 404, "not found", "text/plain", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        const AppSchemeAnswer a = host.packaged_interface_request(c.uri);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.body, c.body);
        EXPECT_NE(header(a, "Content-Type").find(c.type), std::string::npos) << header(a, "Content-Type");
        const std::string policy = header(a, "Content-Security-Policy");
        EXPECT_EQ(!policy.empty(), c.policy) << policy;
        if (!c.policy) continue;
        EXPECT_TRUE(policy.starts_with("script-src 'self' ")) << policy;
        for (std::string_view d : ShellAssetTable(views.descriptor).digests_for("/index.html")) {
            EXPECT_NE(policy.find(d), std::string::npos) << d;
        }
        // The page's inline script is admitted by its digest, so the policy does not need to open
        // the page to inline scripts in general.
        EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos);
    }

    // The packaged pages are the interface's own: they stay in the main
    // window and the bridge admits them as the interface.
    EXPECT_EQ(navigation_decision("orvo://interface/settings"), Navigation::stay);
    EXPECT_NE(navigation_decision("orvo://interface:27895/files/"), Navigation::stay);
    EXPECT_EQ(classify_page("orvo://interface/", 28000), PageKind::interface);
    EXPECT_EQ(classify_page("orvo://interface:1/", 28000), PageKind::other);
    EXPECT_EQ(classify_page("orvo://other/", 28000), PageKind::other);
    EXPECT_FALSE(check_command_access("plugin:window|get_all_windows", {"main", "orvo://interface/"}, 28000));
    EXPECT_TRUE(check_command_access("plugin:window|get_all_windows", {"main", "orvo://other/"}, 28000));
}

// The packaged copy's checks of /health bring the main window back to the
// server's interface once our server (same version) answers again.
TEST(ShellAssets, TheLocalServerIsSeenToAnswerAgain) {
    // Takes a port that was really in use and lets the server go at the end of the block, so that
    // nothing should be listening on it for the first check.
    std::uint16_t closed = 0;
    {
        test::FakeHttpServer gone;
        closed = gone.port();
    }
    EXPECT_FALSE(DesktopHost(closed).local_server_answers());
    test::FakeHttpServer ours;
    // Answers /health alone, with this program's own version, so the check has to ask for exactly
    // that path to succeed.
    ours.set_handler([](const test::RecordedRequest& r) {
        if (r.target != "/health") return test::ScriptedResponse::text(404, "");
        return test::ScriptedResponse::text(200, "{\"status\":\"ok\",\"version\":\"" + std::string(kVersion) + "\"}",
                                            "application/json");
    });
    EXPECT_TRUE(DesktopHost(ours.port()).local_server_answers());
    test::FakeHttpServer other;
    // The status is "ok" here as well; the version alone differs, so a healthy answer is not
    // enough.
    other.set_handler([](const test::RecordedRequest&) {
        return test::ScriptedResponse::text(200, R"({"status":"ok","version":"0.0.1"})", "application/json");
    });
    EXPECT_FALSE(DesktopHost(other.port()).local_server_answers()) << "another program's server is not ours";
}

}  // namespace
}  // namespace orvo::app
