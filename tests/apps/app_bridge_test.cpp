// The bridge from /api/v1/apps/{id}/api/{*path} to the app's sidecar, with
// the real test sidecar: what is forwarded, what is withheld, how the
// sidecar's answer is mapped, and the launch of a stopped app.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "apps/app_world.h"
#include "server/apps/app_bridge.h"

namespace orvo::server::apps {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::AppFolder;
using test_support::AppWorld;

// Calls the bridge's handler directly with hand-built requests, while the lifecycle, the channel
// and the sidecar process behind it are real. bridge_request fills in the path parameters that
// routing would otherwise set, and the fixture's get wraps it for plain GETs. The fixture's app is
// known but stopped, so the first request forwarded in a test launches it, and the world's events
// and registry show whether and how often that happened.
net::Request bridge_request(std::string method, std::string id, std::string path, std::string query = "",
                            std::string body = "") {
    net::Request r;
    r.method = std::move(method);
    r.path_params = {{"agent_id", std::move(id)}, {"path", std::move(path)}};
    r.query = std::move(query);
    r.body = std::move(body);
    return r;
}

struct BridgeTest : ::testing::Test {
    AppWorld world;
    AppFolder app;
    AppBridge bridge{world.lifecycle};
    BridgeTest() { world.add_agent(app); }
    // This body runs before the members are destroyed, so the sidecars are stopped while their
    // folders and the lifecycle still exist.
    ~BridgeTest() override { world.lifecycle->stop_all_apps(); }
    net::Response get(std::string path, std::string query = "") {
        auto r = bridge_request("GET", app.id, std::move(path), std::move(query));
        return app_sidecar_api(bridge, r);
    }
};

TEST_F(BridgeTest, ForwardsTheRequestAndLaunchesTheStoppedAppOnce) {
    auto req = bridge_request("POST", app.id, "echo/x", "a=%20&b", "hello");
    req.headers.add("X-Test", "1");
    req.headers.add("X-Test", "2");
    req.headers.add("Cookie", "session=secret");
    req.headers.add("Authorization", "Bearer secret");
    req.headers.add("Proxy-Authorization", "Basic secret");
    req.headers.add("X-Bad", "a\x01z");
    auto answer = app_sidecar_api(bridge, req);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.headers.value_or("content-type"), "application/json");
    auto seen = nlohmann::json::parse(answer.body);
    EXPECT_EQ(seen["method"], "POST");
    EXPECT_EQ(seen["path"], "echo/x");
    EXPECT_EQ(seen["query"], "a=%20&b");
    // The comparison is exact: Cookie, both authorization headers and the value with a control
    // character are withheld, and the second X-Test replaces the first.
    EXPECT_EQ(seen["headers"], (nlohmann::json{{"x-test", "2"}}));
    EXPECT_EQ(seen["body"], "hello");
    EXPECT_EQ(seen["authority"], "[::]:50051");
    auto started = world.events_of("app_started");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].data["agentId"], app.id);
    EXPECT_NE(world.lifecycle->registry()->find(app.id), nullptr);

    // A running app is not started again; an underscore later in the path passes.
    auto later = get("x/_y");
    // This 404 is the sidecar's own and keeps its text; the bridge's 404 for an unknown app has an
    // empty body.
    EXPECT_EQ(later.status, 404);
    EXPECT_EQ(later.body, "no route");
    EXPECT_TRUE(world.events_of("app_started", 50ms).empty());
}

TEST_F(BridgeTest, RefusesBeforeAnyLookupOrLaunch) {
    // Leading slashes do not hide the underscore: //_x and /_ are refused just like _x.
    for (const char* path : {"_x", "//_x", "/_"}) {
        auto answer = get(path);
        EXPECT_EQ(answer.status, 403) << path;
        EXPECT_TRUE(answer.body.empty()) << path;
    }
    AppFolder plain("plain");
    // This agent exists in the world, yet the bridge must answer for it as for an id nobody has.
    world.add_agent(plain, false);
    for (const char* id : {"nobody", "plain"}) {
        auto r = bridge_request("GET", id, "echo");
        auto answer = app_sidecar_api(bridge, r);
        EXPECT_EQ(answer.status, 404) << id;
        EXPECT_TRUE(answer.body.empty()) << id;
    }
    auto preflight = bridge_request("OPTIONS", app.id, "echo");
    EXPECT_EQ(app_sidecar_api(bridge, preflight).status, 204);
    // One check for all the requests above: none of them, the preflight included, may have
    // launched anything.
    EXPECT_TRUE(world.lifecycle->registry()->ids().empty());
    EXPECT_TRUE(world.events(50ms).empty());
}

TEST_F(BridgeTest, LeavesADisabledAppStopped) {
    AppFolder off("off");
    world.add_agent(off, true, false);
    auto r = bridge_request("GET", off.id, "echo");
    auto answer = app_sidecar_api(bridge, r);
    EXPECT_EQ(answer.status, 409);
    EXPECT_EQ(answer.body, "app is disabled");
    EXPECT_TRUE(world.lifecycle->registry()->ids().empty());
    EXPECT_TRUE(world.events(50ms).empty());
}

TEST_F(BridgeTest, MapsTheSidecarsAnswer) {
    // 65736 is 65536 + 200, so its low 16 bits give 200. A code of 0 or 1000 and a header name
    // with a space each turn the whole answer into an empty 500.
    const struct {
        std::string query;
        int status;
        std::string body;
    } cases[] = {
        {"code=65736", 200, ""},      // the low 16 bits
        {"code=0", 500, ""},          // left out
        {"code=1000", 500, ""},
        {"code=201&h=bad%20name:1", 500, ""},
    };
    for (const auto& c : cases) {
        auto answer = get("status", c.query);
        EXPECT_EQ(answer.status, c.status) << c.query;
        EXPECT_EQ(answer.body, c.body) << c.query;
    }
    // Unlike a bad name, these headers are dropped one at a time and the answer survives:
    // set-cookie, connection and the value in which %0A decodes to a line feed.
    auto headers = get("status", "code=202&h=x-ok:1&h=set-cookie:a=b&h=connection:close&h=x-lf:a%0Ab&h=X-Upper:u");
    EXPECT_EQ(headers.status, 202);
    EXPECT_EQ(headers.headers.value_or("x-ok"), "1");
    EXPECT_EQ(headers.headers.value_or("x-upper"), "u");
    EXPECT_FALSE(headers.headers.contains("set-cookie"));
    EXPECT_FALSE(headers.headers.contains("connection"));
    EXPECT_FALSE(headers.headers.contains("x-lf"));

    // 9 is gRPC's number for FAILED_PRECONDITION. A failed call is the sidecar's fault from the
    // client's view, hence 502.
    auto failed = get("grpc-error", "code=9&msg=nope");
    EXPECT_EQ(failed.status, 502);
    EXPECT_TRUE(failed.body.starts_with("sidecar error: status: FAILED_PRECONDITION")) << failed.body;
    // 4194305 is 4 * 1024 * 1024 + 1, just past gRPC's default limit of 4 MiB for a received
    // message.
    auto too_big = get("big", "n=4194305");
    EXPECT_EQ(too_big.status, 502);
    EXPECT_TRUE(too_big.body.starts_with("sidecar error: status: RESOURCE_EXHAUSTED")) << too_big.body;
}

TEST_F(BridgeTest, TakesBodiesUpToTenMebibytes) {
    // A body of exactly the limit passes and one more byte is refused. The reply is kept tiny with
    // n=2 so that its own, lower limit plays no part.
    auto fits = bridge_request("POST", app.id, "big", "n=2", std::string(kMaxBridgeBodyBytes, 'x'));
    EXPECT_EQ(app_sidecar_api(bridge, fits).status, 200);
    auto over = bridge_request("POST", app.id, "big", "n=2", std::string(kMaxBridgeBodyBytes + 1, 'x'));
    auto answer = app_sidecar_api(bridge, over);
    EXPECT_EQ(answer.status, 400);
    EXPECT_TRUE(answer.body.empty());
}

TEST_F(BridgeTest, ConcurrentRequestsToAStoppedAppLaunchItOnce) {
    std::vector<std::future<int>> calls;
    // launch::async forces real threads; with the default policy the calls could be put off until
    // get() and run one after the other.
    for (int i = 0; i < 2; ++i)
        calls.push_back(std::async(std::launch::async, [this] { return get("echo").status; }));
    for (auto& c : calls) EXPECT_EQ(c.get(), 200);
    EXPECT_EQ(world.events_of("app_started").size(), 1u);
}

TEST_F(BridgeTest, AStaleSocketDoesNotBlockTheLaunch) {
    // An empty plain file takes the socket's place. Binding to an existing path fails, so the
    // launch has to clear it first.
    std::ofstream(app.socket_path()) << "";
    ASSERT_TRUE(fs::exists(app.socket_path()));
    auto answer = get("echo");
    EXPECT_EQ(answer.status, 200) << answer.body;
}

}  // namespace
}  // namespace orvo::server::apps
