#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <future>

#include "support/fake_http_server.h"
#include "support/temp_dir.h"
#include "tools/tool_context.h"
#include "tools/web_tool/browser_executor.h"
#include "tools/web_tool/page_text.h"
#include "tools/web_tool/web_internal.h"
#include "tools/web_tool/web_tool.h"

namespace orvo::tools::web {
namespace {

using nlohmann::json;
using test::FakeHttpServer;
using test::ScriptedChunk;
using test::ScriptedResponse;

std::string result_page(int n, std::string_view tag = "r") {
    std::string html = "<html><body>";
    for (int i = 0; i < n; ++i) {
        html += "<a href=\"https://site" + std::to_string(i) + ".example/" + std::string(tag) + "\">Result title " +
                std::to_string(i) + "</a><span>Snippet " + std::to_string(i) + "</span></a>";
    }
    return html + "</body></html>";
}

struct WebSearchTest : ::testing::Test {
    test::TempDir dir;
    FakeHttpServer ddg, brave, gateway;
    std::atomic<int> seconds{0};
    std::chrono::steady_clock::time_point base = std::chrono::steady_clock::now();

    WebConfig config(bool with_gateway = false) {
        WebConfig c;
        c.ddg_url = "http://127.0.0.1:" + std::to_string(ddg.port());
        c.brave_url = "http://127.0.0.1:" + std::to_string(brave.port());
        if (with_gateway) c.gateway_base_url = "http://127.0.0.1:" + std::to_string(gateway.port());
        c.bot_id = "bot-id";
        c.spill_folder = dir.path();
        c.steady_now = [this] { return base + std::chrono::seconds(seconds.load()); };
        return c;
    }
    ToolContext ctx(std::string key = "agent:a:main") {
        ToolContext c;
        c.session_key = std::move(key);
        c.session_id = "s1";
        return c;
    }
};

TEST_F(WebSearchTest, DuckDuckGoPageWithEncodedQuery) {
    auto tool = make_web_tool(nullptr, nullptr, nullptr, config());
    ddg.enqueue(ScriptedResponse::text(200, result_page(3), "text/html"));
    auto r = tool->execute(ctx(), {{"action", "search"}, {"query", "  cats & dogs?  "}});
    ASSERT_FALSE(r.is_error) << r.content;
    EXPECT_EQ(ddg.requests().at(0).target, "/html/?q=cats%20%26%20dogs%3F");
    EXPECT_TRUE(r.content.starts_with("Web search results for \"cats & dogs?\" (untrusted external content"));
    EXPECT_NE(r.content.find("1. Result title 0\n   https://site0.example/r\n   Snippet 0"), std::string::npos);
    EXPECT_EQ((*r.data)["groups"][0]["results"].size(), 3u);
    EXPECT_EQ((*r.data)["kind"], "search_results");

    // The same query again within five minutes comes from the cache.
    seconds = 299;
    auto again = tool->execute(ctx(), {{"action", "search"}, {"query", "Cats & Dogs?"}});
    EXPECT_TRUE(again.content.starts_with("[Already searched this recently — cached results]\n\nWeb search results"));
    EXPECT_EQ(ddg.requests().size(), 1u);
    // Another scope searches again; so does the same scope after 300 s.
    ddg.enqueue(ScriptedResponse::text(200, result_page(3), "text/html"));
    tool->execute(ctx("agent:b:main"), {{"action", "search"}, {"query", "cats & dogs?"}});
    seconds = 300;
    ddg.enqueue(ScriptedResponse::text(200, result_page(3), "text/html"));
    auto late = tool->execute(ctx(), {{"action", "search"}, {"query", "cats & dogs?"}});
    EXPECT_FALSE(late.content.starts_with("[Already"));
    EXPECT_EQ(ddg.requests().size(), 3u);
}

TEST_F(WebSearchTest, OneDuckDuckGoResultFallsBackToBrave) {
    auto tool = make_web_tool(nullptr, nullptr, nullptr, config());
    ddg.enqueue(ScriptedResponse::text(200, result_page(1), "text/html"));
    brave.enqueue(ScriptedResponse::text(200, result_page(2, "b"), "text/html"));
    auto r = tool->execute(ctx(), {{"action", "search"}, {"query", "tide tables"}});
    ASSERT_FALSE(r.is_error);
    EXPECT_EQ(brave.requests().at(0).target, "/search?q=tide%20tables");
    EXPECT_NE(r.content.find("https://site1.example/b"), std::string::npos);
}

TEST_F(WebSearchTest, GatewayFailureWithNoResultsIsABackendFailure) {
    auto tool = make_web_tool(nullptr, nullptr, nullptr, config(true));
    gateway.enqueue(ScriptedResponse::text(401, std::string(300, 'u')));
    ddg.enqueue(ScriptedResponse::text(200, "<html></html>", "text/html"));
    brave.enqueue(ScriptedResponse::text(200, "<html></html>", "text/html"));
    auto r = tool->execute(ctx(), {{"action", "search"}, {"query", "tides"}});
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.content, "Search failed — ravik status 401: " + std::string(200, 'u') +
                             " (no OrvoAI auth profile api_key configured — search auth cannot succeed). This is a "
                             "backend failure, NOT zero matches.");
    const auto gateway_requests = gateway.requests();
    const auto& req = gateway_requests.at(0);
    EXPECT_EQ(req.target, "/v1/search");
    EXPECT_EQ(req.headers.value_or("authorization"), "Bearer bot-id");
    EXPECT_EQ(req.headers.value_or("x-bot-id"), "bot-id");
    EXPECT_EQ(json::parse(req.body, nullptr, false), (json{{"max_results", 10}, {"query", "tides"}})) << req.method << " [" << req.body << "]";
    // Nothing was cached: the next search runs the tiers again.
    gateway.enqueue(ScriptedResponse::text(200, R"({"results":[{"url":"https://a.example","snippet":"s"}]})"));
    auto ok = tool->execute(ctx(), {{"action", "search"}, {"query", "tides"}});
    EXPECT_TRUE(ok.content.starts_with("Web search results for \"tides\" (untrusted"));
    EXPECT_NE(ok.content.find("1. https://a.example\n   https://a.example\n   s"), std::string::npos);
}

TEST_F(WebSearchTest, EmptyResultsWithoutFailureAreCached) {
    auto tool = make_web_tool(nullptr, nullptr, nullptr, config());
    ddg.enqueue(ScriptedResponse::text(200, "<html></html>", "text/html"));
    brave.enqueue(ScriptedResponse::text(503, "<html>busy</html>", "text/html"));
    auto r = tool->execute(ctx(), {{"action", "search"}, {"query", "zzqx"}});
    EXPECT_FALSE(r.is_error);
    EXPECT_EQ(r.content, "No results for \"zzqx\".");
    auto again = tool->execute(ctx(), {{"action", "search"}, {"query", "zzqx"}});
    EXPECT_TRUE(again.content.starts_with("[Already searched"));
}

TEST_F(WebSearchTest, IdenticalConcurrentSearchesShareOneRun) {
    auto tool = make_web_tool(nullptr, nullptr, nullptr, config());
    ScriptedResponse slow = ScriptedResponse::text(200, result_page(2), "text/html");
    slow.delay_before_headers = std::chrono::milliseconds(400);
    ddg.enqueue(slow);
    auto first = std::async(std::launch::async, [&] { return tool->execute(ctx(), {{"action", "search"}, {"query", "q1"}}); });
    ASSERT_TRUE(ddg.wait_for_requests(1));
    auto second = tool->execute(ctx(), {{"action", "search"}, {"query", "Q1"}});
    auto a = first.get();
    EXPECT_FALSE(a.is_error);
    EXPECT_TRUE(second.content.starts_with("[Already searched this recently — cached results]")) << second.content;
    EXPECT_EQ(ddg.requests().size(), 1u);
}

TEST_F(WebSearchTest, MultiQueryJoinsAnswers) {
    auto tool = make_web_tool(nullptr, nullptr, nullptr, config());
    ddg.set_handler([](const test::RecordedRequest& r) {
        if (r.target.find("good") != std::string::npos) return ScriptedResponse::text(200, result_page(2), "text/html");
        return ScriptedResponse::text(200, "", "text/html");
    });
    brave.set_handler([](const test::RecordedRequest&) { return ScriptedResponse::text(200, "", "text/html"); });
    auto r = tool->execute(ctx(), {{"action", "search"}, {"queries", json::array({"good one", "  ", 5, "empty one"})}});
    EXPECT_FALSE(r.is_error);
    auto sep = r.content.find("\n\n———\n\n");
    ASSERT_NE(sep, std::string::npos);
    EXPECT_TRUE(r.content.substr(sep + 13).starts_with("No results for \"empty one\"."));
    EXPECT_EQ((*r.data)["groups"].size(), 2u);
}

TEST_F(WebSearchTest, QueryNormalisation) {
    EXPECT_EQ(normalize_search_query("site:alpha site:beta tides OR moon"), "tides moon");
    EXPECT_EQ(normalize_search_query("(site:alpha OR site:beta) tides"), "tides");
    EXPECT_EQ(normalize_search_query("site:alpha tides"), "site:alpha tides");
    EXPECT_EQ(normalize_search_query("website:x site:y"), "website:x");
    std::string long_query;
    for (int i = 0; i < 100; ++i) long_query += "word ";
    auto n = normalize_search_query(long_query);
    EXPECT_LE(n.size(), 400u);
    EXPECT_TRUE(n.ends_with("word"));
}

TEST_F(WebSearchTest, ResultLinkParsing) {
    const std::string page =
        "<a href=\"/l/?uddg=https%3A%2F%2Fnews.example%2Fa%3Fb%3D1&amp;rut=x\">Story about tides</a>"
        "<a href=\"//cdn.example/x\">Protocol relative</a>"
        "<a href=\"/about\">Relative link</a>"
        "<a href=\"https://www.duckduckgo.com/y\">Own host</a>"
        "<a href=\"https://sub.duckduckgo.com/y\">Own sub host</a>"
        "<a href=\"https://notduckduckgo.com/z\">Look-alike</a>"
        "<a href=\"https://m.youtube.com/v\">Video</a>"
        "<a href=\"https://short.example/\">ab</a>"
        "<a href=\"https://NEWS.example/a/\">a much longer text with many words here</a>";
    auto list = parse_search_result_links(page, "duckduckgo.com");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].url, "https://news.example/a?b=1");
    EXPECT_EQ(list[0].snippet, "a much longer text with many words here");
    EXPECT_EQ(list[1].url, "https://cdn.example/x");
    EXPECT_EQ(list[2].url, "https://notduckduckgo.com/z");
    EXPECT_TRUE(parse_search_result_links("<a HREF=\"https://x.example\">title</a>", "").empty());
    EXPECT_EQ(normalize_snippet(std::string(700, 'x')).size(), 603u);
}

TEST_F(WebSearchTest, FormatCutsTitlesAndSnippets) {
    auto r = format_search_results("q", {{std::string(250, 't'), "https://u.example", std::string(700, 's')}}, "x");
    EXPECT_NE(r.content.find(std::string(200, 't') + "…\n"), std::string::npos);
    EXPECT_NE(r.content.find("   " + std::string(600, 's') + "…"), std::string::npos);
    EXPECT_EQ((*r.data)["groups"][0]["results"][0]["snippet"], std::string(200, 's') + "…");
    auto bare = format_search_results("q", {{"t1", "https://a.example", " "}}, "x");
    EXPECT_TRUE(bare.content.ends_with("use web read_page or fetch on a result URL to view its content)"));
}

}  // namespace
}  // namespace orvo::tools::web
