/*
 * Runs the web tool end to end against scripted HTTP servers on loopback and compares its answers
 * and the requests those servers recorded. A test queues responses, calls execute with a JSON
 * input, then reads the result text and the request log. Name lookup, the address rule and, where
 * time matters, the clock are replaced through the config, so no test needs a real host or a wait.
 * Responses must be queued before the call that uses them, because the tool fetches while execute
 * runs.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include "support/fake_http_server.h"
#include "support/temp_dir.h"
#include "tools/tool_context.h"
#include "tools/web_tool/page_text.h"
#include "tools/web_tool/web_tool.h"

namespace orvo::tools::web {
namespace {

using nlohmann::json;
using test::FakeHttpServer;
using test::ScriptedResponse;

// Loopback stands in for the public internet: 127.0.0.1 counts as public,
// every other address by the real rules; names come from a small table.
WebConfig test_config(const test::TempDir& dir) {
    WebConfig c;
    c.address_allowed = [](std::string_view ip) { return ip == "127.0.0.1" || is_public_address(ip); };
    c.resolve = [](const std::string& host, const std::string&, std::string& error) -> std::vector<std::string> {
        if (host == "public.test") return {"127.0.0.1"};
        if (host == "private.test") return {"10.1.2.3"};
        // One permitted and one private address: a check that looked only at the first would let
        // this host through.
        if (host == "mixed.test") return {"127.0.0.1", "192.168.1.1"};
        // An empty list without an error text is a separate failure from the unknown host below,
        // and the tool words the two differently.
        if (host == "empty.test") return {};
        error = "no such host";
        return {};
    };
    c.spill_folder = dir.path() / "spill";
    // Port 1 on loopback keeps a search from leaving the machine: it should fail to connect
    // instead of reaching a real engine.
    c.ddg_url = "http://127.0.0.1:1";
    c.brave_url = "http://127.0.0.1:1";
    return c;
}

// GoogleTest builds a new fixture for each test, so the response queue, request log and cache
// start empty. dir must stay declared before tool, because the initializer of tool reads it.
struct WebToolTest : ::testing::Test {
    test::TempDir dir;
    FakeHttpServer server;
    std::shared_ptr<WebTool> tool = make_web_tool(nullptr, nullptr, nullptr, test_config(dir));
    ToolContext ctx = [] {
        ToolContext c;
        c.session_key = "agent:a1:main";
        c.session_id = "s1";
        return c;
    }();

    // Uses the name public.test instead of the bare address, so these requests also pass through
    // the resolver and the address check. The port is read from the server at run time.
    std::string url(std::string_view path) const {
        return "http://public.test:" + std::to_string(server.port()) + std::string(path);
    }
    ToolResult run(json input) const { return tool->execute(ctx, std::move(input)); }
    // location may be a path such as "/same" or a full URL; tests use both to cover relative and
    // absolute redirects.
    static ScriptedResponse redirect(int status, std::string location) {
        auto r = ScriptedResponse::text(status, "");
        r.headers.set("Location", location);
        return r;
    }
};

TEST_F(WebToolTest, FetchReturnsTextUnderTheStatusLine) {
    // The script element disappears with its content. Tags leave no space behind, so the heading
    // and the text after it join into "Tideshigh".
    server.enqueue(ScriptedResponse::text(200, "<html><body><h1>Tides</h1><script>x()</script>high</body></html>",
                                          "text/html; charset=utf-8"));
    auto r = run({{"action", "fetch"}, {"url", url("/p")}});
    EXPECT_FALSE(r.is_error) << r.content;
    EXPECT_EQ(r.content, "HTTP GET " + url("/p") + " — Status: 200\n\nTideshigh");
    EXPECT_EQ(r.status_code, 200);
}

TEST_F(WebToolTest, RefusedUrlsNeverReachTheNetwork) {
    struct Case {
        std::string url;
        std::string text;
    };
    const std::string blocked = "Cannot fetch private/internal URLs (SSRF protection)";
    const Case cases[] = {
        {"ftp://x.test/a", "Cannot fetch ftp URLs — only http and https are supported."},
        {"file:///etc/passwd", "Cannot fetch file URLs — only http and https are supported."},
        {"http://127.0.0.5:" + std::to_string(server.port()) + "/", blocked},
        {"http://[::1]/", blocked},
        {"http://[::ffff:10.1.2.3]/", blocked},
        {"http://169.254.169.254/", blocked},
        {"http://100.64.0.1/", blocked},
        {"http://240.0.0.1/", blocked},
        {"http://2130706434/", blocked},
        {"http://LocalHost./", blocked},
        {"http://api.localhost/", blocked},
        {"http://private.test/", blocked + " — private.test resolves to a private address"},
        {"http://mixed.test/", blocked + " — mixed.test resolves to a private address"},
        {"http://nowhere.test/", "Could not resolve host nowhere.test: no such host"},
        {"http://empty.test/", "Could not resolve host empty.test: no addresses"},
    };
    for (const auto& c : cases) {
        auto r = run({{"action", "fetch"}, {"url", c.url}});
        EXPECT_TRUE(r.is_error) << c.url;
        EXPECT_EQ(r.content, c.text) << c.url;
        // No response was received, so there is no status code to report.
        EXPECT_FALSE(r.status_code.has_value());
    }
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(WebToolTest, RedirectToPrivateAddressIsRefused) {
    // The first hop is permitted and the second is not, so the address check must run again on the
    // redirect target. The count of 1 below is the first hop alone.
    server.enqueue(redirect(302, "http://10.0.0.7/admin"));
    auto r = run({{"action", "fetch"}, {"url", url("/start")}});
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.content, "Cannot fetch private/internal URLs (SSRF protection)");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(WebToolTest, FiveRedirectsAreFollowedSixAreNot) {
    // Five redirects and the final page make 6 requests. The Location values are bare paths, so
    // they are resolved against the current host, and the status line still shows the URL first
    // asked for.
    for (int i = 0; i < 5; ++i) server.enqueue(redirect(302, "/hop" + std::to_string(i)));
    server.enqueue(ScriptedResponse::text(200, "done"));
    auto r = run({{"action", "fetch"}, {"url", url("/start")}});
    EXPECT_EQ(r.content, "HTTP GET " + url("/start") + " — Status: 200\n\ndone");

    // The sixth redirect is received but not followed: /loop and five hops are 6 requests, which
    // with the 6 from the first run gives 12.
    for (int i = 0; i < 6; ++i) server.enqueue(redirect(301, "/again" + std::to_string(i)));
    auto six = run({{"action", "fetch"}, {"url", url("/loop")}});
    EXPECT_TRUE(six.is_error);
    EXPECT_EQ(six.content, "Too many redirects for " + url("/loop") + " (limit 5)");
    EXPECT_EQ(server.requests().size(), 12u);
}

TEST_F(WebToolTest, RedirectMethodAndBodyRules) {
    struct Case {
        int status;
        std::string method;
        std::string next_method;
        bool keeps_body;
        bool keeps_type;
    };
    // 303 turns POST into GET but leaves HEAD alone, and 302 turns POST into GET. 301 with PUT,
    // and 307 and 308 with POST, repeat the method with its body. Content-Type is dropped only in
    // the rows where the method changes; the HEAD row loses the body but keeps the type.
    const Case cases[] = {{303, "POST", "GET", false, false}, {303, "HEAD", "HEAD", false, true},
                          {302, "POST", "GET", false, false}, {301, "PUT", "PUT", true, true},
                          {307, "POST", "POST", true, true},  {308, "POST", "POST", true, true}};
    for (const auto& c : cases) {
        // The request log grows across the loop, so each case counts from where the previous one
        // ended.
        const auto before = server.requests().size();
        server.enqueue(redirect(c.status, "/next"));
        // A HEAD answer carries no body (the fake would send one, which the
        // next request on the connection would then read).
        server.enqueue(ScriptedResponse::text(200, c.next_method == "HEAD" ? "" : "ok"));
        auto r = run({{"action", c.method}, {"resource", "http"}, {"method", c.method}, {"url", url("/form")},
                      {"body", "a=1"}, {"headers", {{"content-type", "application/x-www-form-urlencoded"}}}});
        ASSERT_FALSE(r.is_error) << r.content;
        auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), before + 2);
        const auto& second = reqs.back();
        EXPECT_EQ(second.method, c.next_method) << c.status << " " << c.method;
        EXPECT_EQ(second.body, c.keeps_body ? "a=1" : "") << c.status << " " << c.method;
        EXPECT_EQ(second.headers.contains("content-type"), c.keeps_type) << c.status << " " << c.method;
    }
}

TEST_F(WebToolTest, CredentialsDropOnHostOrPortChange) {
    // A second server under the same host name but on another port, so only the port tells the two
    // origins apart.
    FakeHttpServer other;
    // The path is /start, /same, then /other on the second server, then /back. Credentials stay
    // for /same, go at the port change, and must not return when the chain comes back to the first
    // port.
    server.enqueue(redirect(302, "/same"));
    server.enqueue(redirect(302, "http://public.test:" + std::to_string(other.port()) + "/other"));
    other.enqueue(redirect(302, "http://public.test:" + std::to_string(server.port()) + "/back"));
    server.enqueue(ScriptedResponse::text(200, "end"));
    // The header with the number 5 is left out because its value is no string, without failing the
    // request. x-keep shows that ordinary headers survive the change of port.
    auto r = run({{"action", "fetch"},
                  {"url", url("/start")},
                  {"headers", {{"authorization", "Bearer k"}, {"cookie", "c=1"}, {"x-keep", "y"}, {"bad", 5}}}});
    ASSERT_FALSE(r.is_error) << r.content;
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].headers.value_or("authorization"), "Bearer k");
    EXPECT_FALSE(reqs[0].headers.contains("bad"));
    EXPECT_EQ(reqs[1].headers.value_or("authorization"), "Bearer k");
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_FALSE(other.requests()[0].headers.contains("authorization"));
    EXPECT_FALSE(other.requests()[0].headers.contains("cookie"));
    EXPECT_EQ(other.requests()[0].headers.value_or("x-keep"), "y");
    EXPECT_FALSE(reqs[2].headers.contains("authorization"));  // removed for good
}

TEST_F(WebToolTest, LongNonHtmlBodiesShowAWindow) {
    // 50000 bytes is the longest body shown whole: the result is exactly the status line plus the
    // body.
    server.enqueue(ScriptedResponse::text(200, std::string(50000, 'a')));
    EXPECT_EQ(run({{"action", "fetch"}, {"url", url("/a")}}).content.size(),
              std::string("HTTP GET " + url("/a") + " — Status: 200\n\n").size() + 50000);
    // 19999 + 2 + 30000 = 50001 bytes, one over. The é covers bytes 19999 and 20000, so the window
    // ends at 19999 and not in the middle of the character.
    std::string body = std::string(19999, 'b') + "é" + std::string(30000, 'c');
    server.enqueue(ScriptedResponse::text(200, body));
    auto r = run({{"action", "fetch"}, {"url", url("/b")}});
    EXPECT_NE(r.content.find("[Showing bytes 0-19999 of 50001]\n" + std::string(19999, 'b')), std::string::npos);
    server.enqueue(ScriptedResponse::text(200, body));
    // An offset past the end is pulled back to the body size, which gives an empty window and no
    // error.
    auto past = run({{"action", "fetch"}, {"url", url("/b")}, {"offset", 90000}});
    EXPECT_TRUE(past.content.ends_with("[Showing bytes 50001-50001 of 50001]\n"));
}

TEST_F(WebToolTest, LongHtmlTextSpillsToAFile) {
    // The page has 20007 bytes with its tags, the saved file 20000, so what is spilled is the
    // extracted text and not the HTML.
    server.enqueue(ScriptedResponse::text(200, "<p>" + std::string(20000, 'w') + "</p>", "text/html"));
    auto r = run({{"action", "fetch"}, {"url", url("/long")}});
    EXPECT_NE(r.content.find("chars omitted — full text saved to "), std::string::npos);
    char name[32];
    // The file name is the hash of the requested URL, which lets the test work it out without
    // parsing the answer.
    std::snprintf(name, sizeof name, "%016llx.txt", static_cast<unsigned long long>(fnv1a64(url("/long"))));
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "spill" / name), 20000u);
}

TEST_F(WebToolTest, BinaryBodiesAreDescribed) {
    // The hex escape ends at P, which is no hex digit, so the body is six bytes: 0x89, P, N, G, CR
    // and LF.
    server.enqueue(ScriptedResponse::text(200, std::string("\x89PNG\r\n", 6), "image/png"));
    auto r = run({{"action", "fetch"}, {"url", url("/i.png")}});
    EXPECT_TRUE(r.content.ends_with("[Binary content (image/png, 6 bytes) — not shown as text]")) << r.content;
}

TEST_F(WebToolTest, SanitizeCutsPagesIntoChunks) {
    const std::string page = "<p>" + std::string(2500, 'x') + "</p>";
    server.enqueue(ScriptedResponse::text(200, page, "text/html"));
    // For sanitize, offset is a chunk index counted from 0. 2500 characters at 1000 each make 3
    // chunks, so 7 is pulled back to index 2, shown as 3/3 with the last 500 characters.
    auto r = run({{"action", "sanitize"}, {"url", url("/s")}, {"chunk_size", 1000}, {"offset", 7}});
    EXPECT_EQ(r.content, "HTTP " + url("/s") + " — Status: 200\nChunk 3/3 (1000 chars each)\n\n" + std::string(500, 'x'));
    server.enqueue(ScriptedResponse::text(200, "<p></p>", "text/html"));
    // A negative chunk size is tolerated, and a page without text gets a notice in place of a
    // chunk line.
    auto empty = run({{"action", "sanitize"}, {"url", url("/e")}, {"chunk_size", -5}});
    EXPECT_EQ(empty.content, "HTTP " + url("/e") + " — Status: 200\n\n(no visible text)");
    auto refused = run({{"action", "sanitize"}, {"url", "http://10.0.0.1/"}});
    EXPECT_EQ(refused.content, "Cannot fetch private/internal URLs (SSRF protection)");
}

TEST_F(WebToolTest, MethodChecks) {
    server.enqueue(ScriptedResponse::text(200, "ok"));
    // The method may be written in lower case; it is upper-cased both in the status line and in
    // the request sent.
    auto post = run({{"resource", "http"}, {"action", "fetch"}, {"method", "post"}, {"url", url("/m")}, {"body", "b"}});
    EXPECT_TRUE(post.content.starts_with("HTTP POST ")) << post.content;
    EXPECT_EQ(server.requests().back().method, "POST");
    EXPECT_EQ(run({{"action", "fetch"}, {"method", "TRACE"}, {"url", url("/m")}}).content,
              "Unsupported HTTP method: TRACE");
}

TEST_F(WebToolTest, GatewayExtractFailureStartsACooldown) {
    FakeHttpServer gateway;
    // The clock lambda holds this by reference, so it has to be declared before the tool and
    // outlive it.
    std::atomic<std::uint64_t> now{1000};
    auto cfg = test_config(dir);
    cfg.gateway_base_url = "http://127.0.0.1:" + std::to_string(gateway.port());
    cfg.bot_id = "bot";
    cfg.unix_now = [&] { return now.load(); };
    auto gw_tool = make_web_tool(nullptr, nullptr, nullptr, cfg);
    // The gateway fails at second 1000. The fetch still succeeds from the page itself, and the
    // gateway is then left alone for 300 seconds.
    gateway.enqueue(ScriptedResponse::text(502, "down"));
    for (int i = 0; i < 3; ++i) server.enqueue(ScriptedResponse::text(200, "<p>local</p>", "text/html"));
    auto first = gw_tool->execute(ctx, {{"action", "fetch"}, {"url", url("/g")}});
    EXPECT_TRUE(first.content.ends_with("local"));
    // 1299 is 299 seconds after the failure, the last second of the pause; at 1300 the gateway is
    // asked again.
    now = 1299;
    gw_tool->execute(ctx, {{"action", "fetch"}, {"url", url("/g")}});
    EXPECT_EQ(gateway.requests().size(), 1u);  // skipped within 300 s
    now = 1300;
    gateway.enqueue(ScriptedResponse::text(200, R"({"title":"T","content":"C"})", "application/json"));
    auto third = gw_tool->execute(ctx, {{"action", "fetch"}, {"url", url("/g")}});
    EXPECT_TRUE(third.content.ends_with("# T\n\nC")) << third.content;
    // Stops the test here if the second gateway call is absent, since the next lines index it.
    ASSERT_EQ(gateway.requests().size(), 2u);
    EXPECT_EQ(gateway.requests()[1].target, "/v1/extract");
    EXPECT_EQ(gateway.requests()[1].headers.value_or("authorization"), "Bearer bot");
    // The request body holds the URL and no other field. The extra parentheses keep the macro from
    // splitting the braces at their comma.
    EXPECT_EQ(json::parse(gateway.requests()[1].body), (json{{"url", url("/g")}}));
}

TEST_F(WebToolTest, SanitizeAsksTheGatewayOnlyForCheckedUrls) {
    FakeHttpServer gateway;
    auto cfg = test_config(dir);
    cfg.gateway_base_url = "http://127.0.0.1:" + std::to_string(gateway.port());
    auto gw_tool = make_web_tool(nullptr, nullptr, nullptr, cfg);
    // The address check comes before the gateway call, so an internal URL, with whatever its query
    // holds, is not passed on.
    auto refused = gw_tool->execute(ctx, {{"action", "sanitize"}, {"url", "http://192.168.0.9/admin?token=t"}});
    EXPECT_EQ(refused.content, "Cannot fetch private/internal URLs (SSRF protection)");
    EXPECT_EQ(gateway.requests().size(), 0u);
    // Two of these lines together are at least 17 bytes, over the limit of 12, so each becomes its
    // own chunk and offset 1 selects "line two".
    gateway.enqueue(ScriptedResponse::text(200, json{{"content", "line one\nline two\nline three"}}.dump()));
    auto r = gw_tool->execute(ctx, {{"action", "sanitize"}, {"url", url("/doc")}, {"chunk_size", 12}, {"offset", 1}});
    EXPECT_EQ(r.content, "HTTP " + url("/doc") + " — Status: 200\nChunk 2/3 (12 chars each)\n\nline two");
    EXPECT_EQ(server.requests().size(), 0u);  // the page itself was not fetched
}

TEST_F(WebToolTest, CacheServesFor300SecondsAndSweepsOnStore) {
    std::atomic<int> secs{0};
    auto cfg = test_config(dir);
    const auto base = std::chrono::steady_clock::now();
    // Time is a fixed base plus secs, so expiry is tested by setting a number and not by sleeping.
    cfg.steady_now = [&] { return base + std::chrono::seconds(secs.load()); };
    auto t = make_web_tool(nullptr, nullptr, nullptr, cfg);
    // Stored at second 0: still served at 299, gone at exactly 300. The same key under another
    // scope finds nothing.
    t->cache_put("a", "k", "A", "s1", std::nullopt);
    secs = 299;
    ASSERT_TRUE(t->cache_get("a", "k"));
    EXPECT_EQ(t->cache_get("a", "k")->content, "A");
    EXPECT_FALSE(t->cache_get("b", "k"));
    secs = 300;
    EXPECT_FALSE(t->cache_get("a", "k"));
    t->cache_put("b", "k", "B", "s2", std::nullopt);  // sweeps scope a
    secs = 0;  // even a clock read from before cannot bring it back
    EXPECT_FALSE(t->cache_get("a", "k"));
    // This entry was stored at second 300 and is read with the clock back at 0, so an entry newer
    // than the clock still counts as fresh.
    EXPECT_EQ(t->cache_get("b", "k")->visited_by, "s2");
}

TEST_F(WebToolTest, DispatchErrors) {
    struct Case {
        json input;
        std::string text;
    };
    // Actions such as navigate, console and search select their resource by themselves, while
    // "post" needs it spelled out. Resource names are case-sensitive, so "HTTP" is rejected. A
    // missing url in sanitize is reported in the words of the fetch action.
    const Case cases[] = {
        {{{"resource", "http"}}, "Failed to parse input: missing field `action`"},
        {{{"action", "post"}, {"url", "https://x"}}, "Resource is required. Available: http, search, browser, devtools"},
        {{{"resource", "HTTP"}, {"action", "fetch"}}, "Resource HTTP: not available. Available: http, search, browser, devtools"},
        {{{"resource", "ftp"}, {"action", "fetch"}}, "Resource ftp: not available. Available: http, search, browser, devtools"},
        {{{"action", "sanitize"}}, "Missing required parameter 'url' for fetch action.\nExample: web(action: \"fetch\", url: \"https://example.com\")"},
        {{{"action", "navigate"}, {"url", "https://x"}}, "Browser automation is not available. Use web(action: \"fetch\", url: \"...\") for HTTP requests instead."},
        {{{"action", "console"}}, "DevTools requires browser extension. Use web(action: \"status\") to check connection."},
        {{{"action", "search"}}, "Missing required parameter 'query (or queries)' for search action.\nExample: web(action: \"search\", queries: [\"angle one\", \"angle two\"]) — or a single query: web(action: \"search\", query: \"rust async tutorial\")"},
    };
    for (const auto& c : cases) {
        auto r = run(c.input);
        EXPECT_TRUE(r.is_error) << c.input.dump();
        EXPECT_EQ(r.content, c.text) << c.input.dump();
    }
}

TEST_F(WebToolTest, SchemaHasFortyOneSortedProperties) {
    const json schema = tool->input_schema();
    // The counts pin the schema: adding or removing a property or an action means changing 41 or
    // 29 here.
    ASSERT_EQ(schema["properties"].size(), 41u);
    EXPECT_EQ(schema["required"], json::array({"resource", "action"}));
    const std::string text = schema.dump();
    // nlohmann's json keeps object keys sorted, so the dumped text is stable and "properties"
    // comes before "required".
    EXPECT_TRUE(text.starts_with("{\"properties\":{\"action\":{\"description\":"));
    // The closing quote in the search text keeps "action" from matching inside "actions".
    EXPECT_LT(text.find("\"action\""), text.find("\"actions\""));
    EXPECT_EQ(schema["properties"]["action"]["enum"].size(), 29u);
    EXPECT_EQ(schema["properties"]["value"]["type"], json::array({"string", "boolean", "number"}));
    std::vector<std::string> names;
    for (const auto& [k, v] : schema["properties"].items()) names.push_back(k);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST_F(WebToolTest, FlagsAndScopes) {
    // The kind follows the resource or, without one, the action. "browser" is a resource name and
    // no action, so as an action it yields None.
    EXPECT_EQ(tool->resource_kind({{"resource", "devtools"}, {"action", "console"}}), ResourceKind::Browser);
    EXPECT_EQ(tool->resource_kind({{"action", "click"}}), ResourceKind::Browser);
    EXPECT_EQ(tool->resource_kind({{"action", "browser"}}), ResourceKind::None);
    // A fetch without a method counts as a read, whereas one with DELETE, in either letter case,
    // does not.
    EXPECT_TRUE(tool->is_read_only({{"action", "fetch"}, {"url", "x"}}));
    EXPECT_FALSE(tool->is_read_only({{"action", "fetch"}, {"method", "delete"}}));
    EXPECT_TRUE(tool->is_read_only({{"action", "search"}}));
    EXPECT_TRUE(tool->is_read_only({{"action", "read_page"}}));
    EXPECT_FALSE(tool->is_read_only({{"action", "click"}}));
    // A subagent shares the cache of its parent: the "subagent:" prefix and the last ":sa-3" part
    // are removed. The next key ends in "main" instead of an "sa-" part and so stays whole, and an
    // empty parent gives an empty scope.
    EXPECT_EQ(cache_scope("subagent:agent:a:main:sa-3"), "agent:a:main");
    EXPECT_EQ(cache_scope("subagent:agent:a:main"), "subagent:agent:a:main");
    EXPECT_EQ(cache_scope("subagent::sa-1"), "");
    EXPECT_EQ(cache_scope("agent:a:main"), "agent:a:main");
    EXPECT_NE(tool->description().find("press(key: \"ctrl+a\")"), std::string::npos);
}

}  // namespace
}  // namespace orvo::tools::web
