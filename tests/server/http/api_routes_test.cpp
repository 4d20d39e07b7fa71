// The API route table over a real server: every route answers its method,
// wrong methods get 405 with Allow, precedence and HEAD, the fallback.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "router_test_util.h"
#include "server/http/route_table.h"

namespace orvo::server::test {
namespace {

// A concrete path for a pattern: {x} -> "x1", {*rest} -> "a/b".
std::string concrete(std::string_view pattern) {
    std::string out;
    std::size_t i = 0;
    // Copies literal characters one at a time and jumps over a whole capture at once.
    // "/a/{id}/{*rest}" becomes "/a/x1/a/b": the catch-all gets two segments, so a route that took
    // just one would not match.
    while (i < pattern.size()) {
        if (pattern[i] == '{') {
            auto close = pattern.find('}', i);
            out += pattern[i + 1] == '*' ? "a/b" : "x1";
            i = close + 1;
        } else {
            out += pattern[i++];
        }
    }
    return out;
}

TEST(ApiRouteTable, HasEveryRouteOnceWithItsGroupStages) {
    auto table = api_route_table();
    // The total is the sum of the group counts below, so adding or removing a route means changing
    // this number and its group's entry together.
    EXPECT_EQ(table.size(), 282u);
    std::set<std::pair<std::string_view, std::string_view>> seen;
    std::map<RouteGroup, int> per_group;
    for (const auto& r : table) {
        // insert() reports false for a pair already seen. The key holds the method as well as the
        // path, so GET and PUT on one path are two valid rows.
        EXPECT_TRUE(seen.insert({r.method, r.path}).second) << r.method << " " << r.path;
        ++per_group[r.group];
    }
    const std::map<RouteGroup, int> expected = {
        {RouteGroup::A, 7},   {RouteGroup::B1, 1},   {RouteGroup::B2, 5},   {RouteGroup::B3, 14},
        {RouteGroup::B4, 23}, {RouteGroup::B5, 6},   {RouteGroup::B6, 14},  {RouteGroup::B7, 10},
        {RouteGroup::B8, 8},  {RouteGroup::B9, 15},  {RouteGroup::B10, 1},  {RouteGroup::B11, 2},
        {RouteGroup::B12, 7}, {RouteGroup::B13, 22}, {RouteGroup::B14, 12}, {RouteGroup::B15, 40},
        {RouteGroup::B16, 7}, {RouteGroup::B17, 20}, {RouteGroup::B18, 25}, {RouteGroup::B19, 3},
        {RouteGroup::B20, 5}, {RouteGroup::B21, 13}, {RouteGroup::B22, 7},  {RouteGroup::B23, 8},
        {RouteGroup::B24, 3}, {RouteGroup::C, 4},
    };
    // Comparing whole maps also fails on a group that has rows but no entry above, or an entry but
    // no rows.
    EXPECT_EQ(per_group, expected);
}

// Every route of the table reaches its own handler through the server.
TEST(ApiRoutes, EveryRouteReachesItsHandler) {
    RouterParts parts;
    // The echo handlers answer 200 with JSON that names the handler reached and its captured
    // parameters, which is how a route wired to the wrong handler shows up.
    parts.api = echo_handlers();
    RouterServer server(std::move(parts));
    int limited = 0;
    for (const auto& r : api_route_table()) {
        if (r.stages & kTokenCheck) continue;  // covered by the token tests
        if (std::string_view(r.path) == "/agent/ws") continue;  // a socket (front_door_test)
        // The counter moves only for routes with the sign-in stage, because && stops at the first
        // false operand. The first seven such routes are requested and later ones are skipped.
        if ((r.stages & kSignInLimit) && ++limited > 7) continue;
        // A row for any method has no method name of its own to send, so PATCH stands in for it.
        std::string method = r.method == kAnyMethod ? "PATCH" : std::string(r.method);
        auto res = server.request(method, "/api/v1" + concrete(r.path));
        // An assertion rather than an expectation, since the body is parsed as JSON next and an
        // error answer may not have the expected fields.
        ASSERT_EQ(res.status, 200) << method << " " << r.path << ": " << res.body;
        auto body = nlohmann::json::parse(res.body);
        EXPECT_EQ(body["handler"], r.handler) << method << " " << r.path;
    }
}

TEST(ApiRoutes, UnbuiltHandlersAnswer501) {
    // With no handlers supplied the routes are still registered. A 501 therefore shows that the
    // path and method matched, where an unknown path would give 404.
    RouterServer server({});
    for (auto [method, path] : {std::pair{"GET", "/api/v1/chats"}, {"POST", "/api/v1/codes"},
                                {"DELETE", "/api/v1/store/collections/c1/items/i1"}, {"PUT", "/api/v1/models/p/m"}}) {
        auto res = server.request(method, path);
        EXPECT_EQ(res.status, 501) << path;
        EXPECT_EQ(res.body, R"({"error":"not implemented"})") << path;
        EXPECT_EQ(res.header("content-type"), "application/json");
    }
}

TEST(ApiRoutes, WrongMethodAnswers405WithAllowInRegistrationOrder) {
    RouterServer server({});
    struct Case {
        const char* method;
        const char* path;
        const char* allow;
    };
    // Allow is compared as one exact string, so the order of registration matters and HEAD must
    // come straight after GET although no row here registers it by hand. A literal path answers
    // for itself: "/store/products/top" lists its own methods, not those of the capture route
    // beside it.
    const Case cases[] = {
        {"DELETE", "/notifications/read-all", "PUT"},
        {"GET", "/files/upload", "POST"},
        {"POST", "/integrations/registry", "GET,HEAD"},
        {"POST", "/mcp/servers", "GET,HEAD"},
        {"PATCH", "/agent/advisors/x1", "GET,HEAD,PUT,DELETE"},
        {"DELETE", "/agent/advisors", "GET,HEAD,POST"},
        {"POST", "/store/products/top", "GET,HEAD"},
        {"PUT", "/chats/c1", "GET,HEAD,PUT,DELETE"},  // PUT exists: no 405
        {"POST", "/chats/c1", "GET,HEAD,PUT,DELETE"},
        {"GET", "/auth/login", "POST"},
        {"POST", "/user/me", "GET,HEAD,PUT,DELETE"},
        {"PUT", "/runs/active", "GET,HEAD"},
    };
    for (const auto& c : cases) {
        auto res = server.request(c.method, std::string("/api/v1") + c.path);
        // This row is the counter-check: the method does exist, so the request passes routing and
        // ends at the missing handler with 501. Its allow column is not read.
        if (std::string_view(c.method) == "PUT" && std::string_view(c.path) == "/chats/c1") {
            EXPECT_EQ(res.status, 501);
            continue;
        }
        EXPECT_EQ(res.status, 405) << c.method << " " << c.path;
        EXPECT_EQ(res.header("allow"), c.allow) << c.method << " " << c.path;
        EXPECT_EQ(res.body, "") << c.path;
    }
}

TEST(ApiRoutes, AnyMethodRoutesNeverAnswer405) {
    RouterParts parts;
    parts.api = echo_handlers();
    RouterServer server(std::move(parts));
    // PROPFIND lies outside the usual REST methods, so the loop also covers a method that no fixed
    // list of common ones would contain.
    for (auto method : {"GET", "POST", "PUT", "DELETE", "PATCH", "PROPFIND"}) {
        auto p = server.request(method, "/api/v1/plugins/s1/api/v2/items");
        EXPECT_EQ(p.status, 200) << method;
        // The catch-all keeps its inner slash: what follows "/plugins/s1/api/" arrives as the
        // single value "v2/items".
        EXPECT_EQ(nlohmann::json::parse(p.body)["params"]["path"], "v2/items");
        auto a = server.request(method, "/api/v1/apps/ag/api/x");
        EXPECT_EQ(a.status, 200) << method;
        EXPECT_EQ(nlohmann::json::parse(a.body)["handler"], "app_api_proxy");
    }
}

TEST(ApiRoutes, PrecedenceLiteralThenCaptureThenCatchAll) {
    RouterParts parts;
    parts.api = echo_handlers();
    RouterServer server(std::move(parts));
    struct Case {
        const char* method;
        const char* path;
        const char* handler;  // nullptr: no route, a JSON 404
        nlohmann::json params;
    };
    // "/models/cli/codex" fits both a literal "cli" and a pair of captures, and the literal wins;
    // "/models/openai/gpt" falls to the captures. Captured values are percent-decoded, so "a%20b"
    // arrives as "a b". A catch-all needs at least one character: "/files/x/" yields "x/", while
    // "/files/" is a 404. Trailing slashes and letter case count, so "/apps/ag/ui" and "/Chats" do
    // not match.
    const std::vector<Case> cases = {
        {"GET", "/agents/active", "active_agents", nlohmann::json::object()},
        {"GET", "/agents/event-sources", "event_sources", nlohmann::json::object()},
        {"GET", "/agents/abc", "get_agent", {{"id", "abc"}}},
        {"GET", "/store/products/top", "top_products", nlohmann::json::object()},
        {"GET", "/store/products/p9", "get_product", {{"id", "p9"}}},
        {"GET", "/chats/search", "search_chats", nlohmann::json::object()},
        {"GET", "/chats/c7/tool-output/t3", "get_tool_output", {{"chat_id", "c7"}, {"tool_call_id", "t3"}}},
        {"PUT", "/models/cli/codex", "toggle_cli_provider", {{"cliId", "codex"}}},
        {"PUT", "/models/openai/gpt", "update_model", {{"provider", "openai"}, {"modelId", "gpt"}}},
        {"PUT", "/models/config", "update_model_config", nlohmann::json::object()},
        {"GET", "/files/docs/a%20b/c.txt", "serve_file", {{"path", "docs/a b/c.txt"}}},
        {"GET", "/files/x/", "serve_file", {{"path", "x/"}}},
        {"GET", "/apps/ag/ui/", "app_ui_index", {{"agent_id", "ag"}}},
        {"GET", "/apps/ag/ui/js/app.js", "app_ui_file", {{"agent_id", "ag"}, {"path", "js/app.js"}}},
        {"GET", "/plugins/events", "all_plugin_events", nlohmann::json::object()},
        {"GET", "/plugins/slack/events", "plugin_events", {{"slug", "slack"}}},
        {"GET", "/files/", nullptr, nullptr},
        {"GET", "/apps/ag/ui", nullptr, nullptr},
        {"GET", "/chats/", nullptr, nullptr},
        {"GET", "/Chats", nullptr, nullptr},
        {"GET", "/agents/abc/unknown", nullptr, nullptr},
        {"DELETE", "/nothing/here", nullptr, nullptr},
        {"GET", "", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        auto res = server.request(c.method, std::string("/api/v1") + c.path);
        // The params column is null in these rows and is not compared, as the fallback's body
        // carries no handler or parameters.
        if (!c.handler) {
            EXPECT_EQ(res.status, 404) << c.path;
            EXPECT_EQ(res.body, R"({"error":"not found"})") << c.path;
            EXPECT_EQ(res.header("pragma"), "no-cache") << "an API answer like the others: " << c.path;
            continue;
        }
        ASSERT_EQ(res.status, 200) << c.path << ": " << res.body;
        auto body = nlohmann::json::parse(res.body);
        EXPECT_EQ(body["handler"], c.handler) << c.path;
        // The whole object is compared, so an extra or misnamed capture fails as well as a wrong
        // value.
        EXPECT_EQ(body["params"], c.params) << c.path;
        EXPECT_EQ(res.header("pragma"), "no-cache") << c.path;
    }
}

TEST(ApiRoutes, HeadIsAnsweredByGetWithoutBody) {
    RouterParts parts;
    parts.api = echo_handlers();
    RouterServer server(std::move(parts));
    auto get = server.request("GET", "/api/v1/chats");
    auto head = server.request("HEAD", "/api/v1/chats");
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.header("content-type"), get.header("content-type"));
    // HEAD must announce the length of the body that GET would send, so this is the GET length and
    // not 0, even though no body follows.
    EXPECT_EQ(head.header("content-length"), get.header("content-length"));
}

TEST(ApiRoutes, RegistryAndActiveRunsAreServed) {
    // No handlers are supplied here either, yet these routes answer 200 with empty lists instead
    // of the 501 that other routes give.
    RouterServer server({});
    for (auto path : {"/api/v1/integrations/registry", "/api/v1/mcp/servers"}) {
        auto res = server.request("GET", path);
        EXPECT_EQ(res.status, 200);
        EXPECT_EQ(res.body, R"({"registry":[]})");
    }
    auto runs = server.request("GET", "/api/v1/runs/active");
    EXPECT_EQ(runs.status, 200);
    EXPECT_EQ(runs.body, R"({"runs":[]})");
}

TEST(ApiRoutes, EachSignInRouteCountsOnItsOwn) {
    // Without handlers an admitted request ends in 501, so in this test 501 means the limiter let
    // it through and 429 means it was refused before the handler.
    RouterServer server({});
    auto post = [&](const char* path, const std::string& body = "{}") {
        return server.request("POST", std::string("/api/v1") + path, "Content-Type: application/json\r\n", body);
    };
    // The budget is ten requests: numbers one to ten pass and the eleventh, sent next, is refused.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(post("/auth/resend").status, 501) << i;
    auto over = post("/auth/resend");
    EXPECT_EQ(over.status, 429);
    EXPECT_EQ(over.body, R"({"error":"rate limit exceeded, try again later"})");
    EXPECT_FALSE(over.has_header("retry-after"));
    // The other routes still have their whole budget.
    for (const char* other : {"/auth/register", "/auth/verify", "/auth/reset"}) EXPECT_EQ(post(other).status, 501);
    // Refresh has a larger one.
    for (int i = 0; i < 60; ++i) EXPECT_EQ(post("/auth/refresh").status, 501) << i;
    EXPECT_EQ(post("/auth/refresh").status, 429);
    // Sign-in counts per address, letter case aside.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(post("/auth/login", R"({"email":"Ada@X.test"})").status, 501) << i;
    EXPECT_EQ(post("/auth/login", R"({"email":"ada@x.test"})").status, 429);
    EXPECT_EQ(post("/auth/login", R"({"email":"bob@x.test"})").status, 501);
    // Twelve requests go past the budget of ten used above, so passing them all shows that reading
    // the configuration is not held to that budget.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(server.request("GET", "/api/v1/auth/config").status, 501);
}

TEST(RateLimit, ARefusedRequestIsNotCounted) {
    RateLimiter limiter;
    // A limit of two keeps the arithmetic short; the window keeps its default length.
    limiter.max_requests = 2;
    EXPECT_TRUE(rate_limit_admit(limiter, "k"));
    EXPECT_TRUE(rate_limit_admit(limiter, "k"));
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(rate_limit_admit(limiter, "k"));
    // Had the five refusals been counted, this would read 7. Leaving them out means that a client
    // which keeps retrying does not push its count up.
    EXPECT_EQ(limiter.clients->clients["k"].count, 2u);
    EXPECT_TRUE(rate_limit_admit(limiter, "other"));
    // A window that has run out opens a new one.
    limiter.clients->clients["k"].window_start -= limiter.window;
    // Moving the start back by one full window makes the old one expire without sleeping, and the
    // next request is admitted under a fresh count.
    EXPECT_TRUE(rate_limit_admit(limiter, "k"));
}

TEST(ApiRouter, RefusesTableFaults) {
    // Faults in the table are reported while routes are being added, as std::logic_error, and not
    // when a request arrives. The later calls depend on the first one, which registers GET on
    // "/a/{id}".
    ApiRouter r;
    r.add("GET", "/a/{id}", {}, not_implemented);
    // Capture names do not tell patterns apart: both forms match the same paths, so this is a
    // duplicate.
    EXPECT_THROW(r.add("GET", "/a/{other}", {}, not_implemented), std::logic_error);
    EXPECT_THROW(r.add("GET", "no-slash", {}, not_implemented), std::logic_error);
    // A catch-all takes the rest of the path, so nothing may follow it.
    EXPECT_THROW(r.add("GET", "/a/{*rest}/b", {}, not_implemented), std::logic_error);
    // A row for any method would overlap the GET already registered on this path, so it is refused
    // instead of being ranked below it.
    EXPECT_THROW(r.add("*", "/a/{id}", {}, not_implemented), std::logic_error);
    EXPECT_NO_THROW(r.add("PUT", "/a/{id}", {}, not_implemented));
}

}  // namespace
}  // namespace orvo::server::test
