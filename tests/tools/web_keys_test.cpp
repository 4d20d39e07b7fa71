#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/provider_queries.h"
#include "db/store.h"
#include "secrets/credential.h"
#include "support/fake_http_server.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"
#include "tools/tool_context.h"
#include "tools/web_tool/browser_executor.h"
#include "tools/web_tool/web_internal.h"
#include "tools/web_tool/web_tool.h"

namespace orvo::tools::web {
namespace {

using nlohmann::json;
using test::FakeHttpServer;
using test::ScriptedResponse;

struct WebKeysTest : ::testing::Test {
    test::TempDir dir;
    FakeHttpServer service, pages;
    std::shared_ptr<db::Store> store = [this] {
        static const bool keyed = secrets::init_encryptor(secrets::key_from_secret("web-keys-test-key"));
        (void)keyed;
        test::copy_migrated_db(dir / "orvo.db");
        auto s = db::open_store((dir / "orvo.db").string());
        EXPECT_TRUE(s);
        return *s;
    }();
    int next_id = 0;

    void add(const std::string& provider, const std::string& key, std::optional<std::string> metadata = std::nullopt) {
        const std::string id = "p" + std::to_string(++next_id);
        db::AuthProfileFields f{.id = id, .name = id, .provider = provider, .api_key = key};
        if (metadata) f.metadata = *metadata;
        auto created = db::create_auth_profile(*store, f);
        ASSERT_TRUE(created) << created.error().to_string();
    }
    std::shared_ptr<WebTool> tool() {
        WebConfig c;
        const std::string base = "http://127.0.0.1:" + std::to_string(service.port());
        c.brave_api_url = c.tavily_url = c.serpapi_url = c.google_url = base;
        c.ddg_url = c.brave_url = "http://127.0.0.1:" + std::to_string(pages.port());
        c.spill_folder = dir.path();
        return make_web_tool(store, nullptr, nullptr, c);
    }
};

TEST_F(WebKeysTest, EveryServiceRequestShape) {
    auto t = tool();
    const std::string q = "cats & dogs?";
    service.enqueue(ScriptedResponse::text(200, R"({"web":{"results":[{"title":"B","url":"https://b.example","description":"d"}]}})"));
    auto brave = byok_search(*t, "search-brave", "k&1", q, "");
    ASSERT_TRUE(brave) << brave.error();
    EXPECT_EQ(brave->at(0).snippet, "d");
    service.enqueue(ScriptedResponse::text(200, R"({"results":[{"title":"T","url":"https://t.example"}]})"));
    ASSERT_TRUE(byok_search(*t, "search-tavily", "tk", q, ""));
    service.enqueue(ScriptedResponse::text(200, R"({"organic_results":[{"title":"S","link":"https://s.example","snippet":"x"}]})"));
    ASSERT_TRUE(byok_search(*t, "search-serpapi", "s#k", q, ""));
    service.enqueue(ScriptedResponse::text(200, R"({"items":[]})"));
    ASSERT_TRUE(byok_search(*t, "search-google", "g k", q, R"({"cx":""})"));
    auto reqs = service.requests();
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[0].target, "/res/v1/web/search?q=cats%20%26%20dogs%3F&count=10");
    EXPECT_EQ(reqs[0].headers.value_or("x-subscription-token"), "k&1");
    EXPECT_EQ(reqs[0].headers.value_or("accept"), "application/json");
    EXPECT_EQ(reqs[1].method, "POST");
    EXPECT_EQ(reqs[1].target, "/search");
    EXPECT_EQ(json::parse(reqs[1].body), (json{{"api_key", "tk"}, {"max_results", 10}, {"query", q}}));
    EXPECT_EQ(reqs[2].target, "/search.json?api_key=s%23k&q=cats%20%26%20dogs%3F&num=10");
    EXPECT_EQ(reqs[3].target, "/customsearch/v1?key=g%20k&cx=&q=cats%20%26%20dogs%3F");
}

TEST_F(WebKeysTest, ServiceErrors) {
    auto t = tool();
    EXPECT_EQ(byok_search(*t, "search-Brave", "k", "q", "").error(), "unknown search provider: search-Brave");
    for (const char* meta : {"", "[1]", R"({"cx":5})"}) {
        EXPECT_EQ(byok_search(*t, "search-google", "k", "q", meta).error(), "Google CSE requires 'cx' in metadata");
    }
    EXPECT_EQ(service.requests().size(), 0u);
    service.enqueue(ScriptedResponse::text(401, "no"));
    EXPECT_EQ(byok_search(*t, "search-serpapi", "k", "q", "").error(), "SerpAPI returned status 401 Unauthorized");
    service.enqueue(ScriptedResponse::text(200, "not json"));
    auto bad = byok_search(*t, "search-brave", "k", "q", "");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().find("127.0.0.1"), std::string::npos);  // never the URL
    service.enqueue(ScriptedResponse::text(200, R"({"web":[1]})"));
    EXPECT_TRUE(byok_search(*t, "search-brave", "k", "q", "")->empty());
    // A redirect is not followed with a key on board.
    auto moved = ScriptedResponse::text(302, "");
    moved.headers.set("Location", "http://127.0.0.1:" + std::to_string(pages.port()) + "/steal");
    service.enqueue(moved);
    EXPECT_FALSE(byok_search(*t, "search-brave", "k", "q", ""));
    EXPECT_EQ(pages.requests().size(), 0u);
}

TEST_F(WebKeysTest, KeyTierRunsInOrderAndRecordsFailures) {
    add("search-brave", "bk");
    add("search-tavily", "tk");
    service.enqueue(ScriptedResponse::text(500, "boom"));
    json items = json::array();
    for (int i = 0; i < 12; ++i) items.push_back({{"title", "T" + std::to_string(i)}, {"url", "https://t" + std::to_string(i) + ".example"}});
    service.enqueue(ScriptedResponse::text(200, json{{"results", items}}.dump()));
    ToolContext ctx;
    ctx.session_key = "agent:a:main";
    ctx.session_id = "s";
    auto r = tool()->execute(ctx, {{"action", "search"}, {"query", "tides"}});
    ASSERT_FALSE(r.is_error) << r.content;
    EXPECT_EQ((*r.data)["groups"][0]["results"].size(), 10u);
    EXPECT_EQ(service.requests().size(), 2u);
    EXPECT_EQ(pages.requests().size(), 0u);
}

// A browser whose extension types into the search box and shows results.
struct SearchingBrowser : browser::BrowserExecutor {
    mutable std::vector<std::string> actions;
    std::string page;
    bool extension_connected() const override { return true; }
    bool has_builtin_browser() const override { return false; }
    bool available_or_reconnecting(std::chrono::milliseconds) const override { return true; }
    bool wait_until_connected(std::chrono::milliseconds) const override { return true; }
    std::expected<browser::ActionValue, browser::BrowserError> execute(std::string_view action, const json& args,
                                                                       std::string_view) const override {
        actions.push_back(std::string(action) + (args.contains("url") ? " " + args["url"].get<std::string>() : ""));
        if (action == "read_page") return browser::ActionValue{json{{"pageContent", "  combobox \"Search\" [ref_12]\n"}}};
        if (action == "evaluate") return browser::ActionValue{json{{"result", page}}};
        return browser::ActionValue{json::object()};
    }
    std::expected<std::vector<browser::BatchEntry>, browser::BrowserError> execute_batch(
        const std::vector<browser::BatchStep>& steps, std::string_view, bool) const override {
        actions.push_back("batch " + (*steps[0].args)["ref"].get<std::string>());
        return std::vector<browser::BatchEntry>(steps.size(), core::JsonValue(json::object()));
    }
    void notify_all(std::string_view, std::string_view) const override {}
    void close_session_page(std::string_view) const override {}
};

TEST_F(WebKeysTest, BrowserTierTypesIntoTheSearchBox) {
    auto browser = std::make_shared<SearchingBrowser>();
    browser->page = "<a href=\"https://one.example/\">First result</a><a href=\"https://two.example/\">Second result</a>";
    WebConfig c;
    c.brave_url = "http://brave.invalid";
    c.spill_folder = dir.path();
    auto t = make_web_tool(nullptr, browser, nullptr, c);
    ToolContext ctx;
    ctx.session_id = "s";
    auto r = t->execute(ctx, {{"action", "search"}, {"query", "tide tables"}});
    ASSERT_FALSE(r.is_error) << r.content;
    EXPECT_NE(r.content.find("1. First result\n   https://one.example/"), std::string::npos);
    EXPECT_EQ(browser->actions, (std::vector<std::string>{"navigate http://brave.invalid/", "read_page", "batch ref_12",
                                                          "wait", "evaluate"}));
    // One result is not enough: the result page is opened with the query encoded.
    browser->actions.clear();
    browser->page = "<a href=\"https://one.example/\">First result</a>";
    auto one = t->execute(ctx, {{"action", "search"}, {"query", "moon phase"}, {"queries", json::array()}});
    EXPECT_EQ(browser->actions.at(5), "navigate http://brave.invalid/search?q=moon%20phase");
}

}  // namespace
}  // namespace orvo::tools::web
