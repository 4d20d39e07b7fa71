/*
 * Tests the two HTTP transports of the MCP client against scripted local servers. Most tests go
 * through an McpBridge, as the program would, and then read the requests the fake server recorded,
 * so order, headers and bodies are checked as they were sent. Connecting makes three requests,
 * initialize, the initialized notification and tools/list, and the request counts and indexes in
 * the tests build on that. The older event-stream transport is driven through its session
 * directly, and the rule on where credentials may go is checked without a server.
 */
#include "mcp/http_transport.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp/bridge.h"
#include "mcp/client.h"
#include "mcp/sse_transport.h"
#include "net/http_client.h"
#include "mcp_test_support.h"
#include "support/mcp/fake_mcp_http.h"

using namespace std::chrono_literals;
using orvo::test::FakeMcpHttpServer;

namespace orvo::mcp {
namespace {

struct HttpFixture : ::testing::Test {
    std::shared_ptr<test::RecordingRegistrar> registrar = std::make_shared<test::RecordingRegistrar>();
    std::shared_ptr<McpClient> client = std::make_shared<McpClient>(nullptr);
    McpBridge bridge{client, registrar};
};

TEST_F(HttpFixture, SessionHandshakeHeadersAndDelete) {
    FakeMcpHttpServer server({});
    // The extra slashes must not reach the server: the first request below still has the target
    // "/mcp".
    auto tools = bridge.connect("h1", "remote", server.url() + "//", R"({"headers":{"X-Api-Key":"k1"}})", std::nullopt);
    ASSERT_TRUE(tools) << tools.error().to_string();
    ASSERT_EQ(tools->size(), 1u);  // the entry without a name is skipped
    auto r = bridge.call_tool("h1", "echo", nlohmann::json::object());
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->text, "called echo");
    bridge.disconnect("h1");

    auto reqs = server.http().requests();
    // Three requests from connecting, then the tool call, then the DELETE that ends the session on
    // disconnect.
    ASSERT_EQ(reqs.size(), 5u);
    EXPECT_EQ(reqs[0].target, "/mcp");
    EXPECT_EQ(nlohmann::json::parse(reqs[0].body)["method"], "initialize");
    // The server hands out the session id in its answer to initialize, so this first request
    // cannot carry one; the later ones must.
    EXPECT_FALSE(reqs[0].headers.contains("mcp-session-id"));
    EXPECT_EQ(nlohmann::json::parse(reqs[1].body)["method"], "notifications/initialized");
    for (std::size_t i = 0; i < reqs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reqs[i].headers.value_or("x-api-key"), "k1");
        // The DELETE must carry the configured header like the others, but its Accept header is
        // not checked.
        if (i == 4) continue;
        EXPECT_EQ(reqs[i].headers.value_or("accept"), "application/json, text/event-stream");
    }
    for (std::size_t i = 1; i < reqs.size(); ++i) {
        EXPECT_EQ(reqs[i].headers.value_or("mcp-session-id"), "session-1");
        EXPECT_EQ(reqs[i].headers.value_or("mcp-protocol-version"), "2025-06-18");
    }
    EXPECT_EQ(reqs[4].method, "DELETE");
}

// Answers that real servers may send, each read up to the response.
TEST_F(HttpFixture, AnswerShapes) {
    struct Case {
        const char* name;
        FakeMcpHttpServer::Behaviour b;
    } cases[] = {
        {"json", {.sse = false}},
        {"progress first", {.progress_first = true}},
        {"stream left open", {.leave_open = true}},
        {"paged", {.tool_pages = 3}},
    };
    // Each case changes one behaviour and leaves the rest at their defaults, so a failure points
    // at one answer shape.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMcpHttpServer server(c.b);
        // The limit matters most for the stream left open: the client has to return once it has
        // read the response, not wait for the stream to end.
        auto start = std::chrono::steady_clock::now();
        auto tools = bridge.connect("h1", "remote", server.url(), std::nullopt, std::nullopt);
        ASSERT_TRUE(tools) << tools.error().to_string();
        // Each page holds one usable tool, so three pages must give three tools; a client that
        // ignored the later pages would report one.
        EXPECT_EQ(tools->size(), static_cast<std::size_t>(c.b.tool_pages));
        auto r = bridge.call_tool("h1", "echo", nlohmann::json::object());
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(r->text, "called echo");
        auto err = bridge.call_tool("h1", "fail", nlohmann::json::object());
        ASSERT_TRUE(err);
        // A JSON-RPC error becomes a result marked as an error, with the code and message in its
        // text, rather than a failed call.
        EXPECT_EQ(err->text, "MCP error (-32602): bad arguments");
        EXPECT_TRUE(err->is_error);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        // The next case connects under the same id, so this session is ended first.
        bridge.disconnect("h1");
    }
}

// An expired session answers 404; a restarted server that no longer knows
// it answers 400 "No valid session ID provided". Either is opened again once.
TEST_F(HttpFixture, StaleSessionIsOpenedAgainOnce) {
    for (bool restarted : {false, true}) {
        SCOPED_TRACE(restarted ? "400 of a restarted server" : "404");
        // The two requests are used up by connecting, so the tool call is the first to meet the
        // stale session.
        FakeMcpHttpServer server({.stale_after = 2, .stale_as_restart = restarted});  // initialize and tools/list
        ASSERT_TRUE(bridge.connect("h1", "remote", server.url(), std::nullopt, std::nullopt));
        auto r = bridge.call_tool("h1", "echo", nlohmann::json::object());
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(r->text, "called echo");
        // One from connecting and one from opening again; the call itself still succeeds, so the
        // caller never sees the expiry.
        EXPECT_EQ(server.initializations(), 2);
        EXPECT_EQ(client->find_http("h1")->session_id(), std::optional<std::string>("session-2"));
        bridge.disconnect("h1");
    }
}

TEST_F(HttpFixture, AnotherBadRequestIsNotARestart) {
    FakeMcpHttpServer server({});
    ASSERT_TRUE(bridge.connect("h1", "remote", server.url(), std::nullopt, std::nullopt));
    auto r = bridge.call_tool("h1", "bad-request", nlohmann::json::object());
    ASSERT_FALSE(r);
    // The status alone does not decide: a 400 without the session message is handed to the caller,
    // and no second initialize is sent.
    EXPECT_EQ(r.error().status, std::optional<int>(400));
    EXPECT_EQ(server.initializations(), 1);
}

TEST_F(HttpFixture, UnauthorizedKeepsItsStatusAndARenewedTokenIsUsedAtOnce) {
    FakeMcpHttpServer server({.required_token = "t1"});
    ASSERT_TRUE(bridge.connect("h1", "remote", server.url(), std::nullopt, std::string("t1")));
    // The server changes its token while the session is open, as when a token expires between
    // calls.
    server.set_required_token("t2");
    auto refused = bridge.call_tool("h1", "echo", nlohmann::json::object());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is_unauthorized());
    EXPECT_EQ(refused.error().to_string(), "tools/call echo returned 401 Unauthorized \u2014 {\"error\":\"invalid_token\"}");
    // The new token goes to the live session, with no reconnect, and the very next request must
    // carry it.
    client->set_token("h1", std::string("t2"));
    auto ok = bridge.call_tool("h1", "echo", nlohmann::json::object());
    ASSERT_TRUE(ok) << ok.error().to_string();
    EXPECT_EQ(server.http().requests().back().headers.value_or("authorization"), "Bearer t2");
}

TEST_F(HttpFixture, ConnectFailures) {
    // Nothing is expected to listen on port 1, so the connection itself fails.
    auto refused = bridge.connect("h1", "remote", "http://127.0.0.1:1/mcp", std::nullopt, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, McpError::Kind::Http);
    // A bearer never goes over plain http to another host.
    auto plain = bridge.connect("h1", "remote", "http://example.invalid/mcp", std::nullopt, std::string("secret"));
    ASSERT_FALSE(plain);
    // The .invalid domain never resolves, so an attempt to connect would fail as a network error;
    // the Auth kind shows that the token rule was applied first.
    EXPECT_EQ(plain.error().kind, McpError::Kind::Auth);
    EXPECT_TRUE(bridge.connected_ids().empty());
}

TEST_F(HttpFixture, CancelledCallTellsTheServer) {
    FakeMcpHttpServer server({});
    ASSERT_TRUE(bridge.connect("h1", "remote", server.url(), std::nullopt, std::nullopt));
    core::CancellationToken cancel;
    // The call blocks this thread, so a second one cancels it, and only after the server has seen
    // the call; an earlier cancel would not test a request in flight.
    std::thread canceller([&] {
        server.http().wait_for_requests(4, 10s);  // initialize, initialized, tools/list, the call
        cancel.cancel();
    });
    auto start = std::chrono::steady_clock::now();
    auto r = bridge.call_tool("h1", "hang", nlohmann::json::object(), cancel);
    // Joined before any ASSERT: a failing one returns from the test, and destroying a thread that
    // is still joinable terminates the process.
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // The notification may reach the server after the call has returned, so it is waited for.
    ASSERT_TRUE(server.http().wait_for_requests(5, 10s));
    auto note = nlohmann::json::parse(server.http().requests()[4].body);
    EXPECT_EQ(note["method"], "notifications/cancelled");
    EXPECT_EQ(note["params"]["reason"], "cancelled");
    // Only requests take an id, notifications do not: initialize is 1, tools/list 2 and the call
    // 3.
    EXPECT_EQ(note["params"]["requestId"], 3);
}

// The older HTTP+SSE transport: what the event stream may name, and a
// stream that is no event stream.
TEST(SseTransport, RefusesStreamsItCannotUse) {
    struct Case {
        const char* name;
        orvo::test::ScriptedResponse stream;
        std::string error;
    };
    auto stream_of = [](std::string body) {
        orvo::test::ScriptedResponse r;
        r.headers.set("Content-Type", "text/event-stream");
        r.framing = orvo::test::ScriptedResponse::Framing::Chunked;
        r.chunks.push_back({std::move(body), {}});
        // The delay of 20 seconds keeps the stream open beyond the limit of 10 checked below, so
        // the client has to decide from the first event and not from the end of the stream.
        r.chunks.push_back({": open\n\n", std::chrono::milliseconds(20'000)});
        return r;
    };
    std::vector<Case> cases;
    cases.push_back({"endpoint on another origin", stream_of("event: endpoint\ndata: http://203.0.113.9/message\n\n"),
                     "the event stream named an endpoint on another origin: http://203.0.113.9/message"});
    cases.push_back({"not an event stream", orvo::test::ScriptedResponse::text(200, "{}", "application/json"),
                     "did not answer with an event stream"});
    cases.push_back({"refused", orvo::test::ScriptedResponse::text(401, "no"), "returned 401 Unauthorized"});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        orvo::test::FakeHttpServer server;
        server.enqueue(std::move(c.stream));
        auto start = std::chrono::steady_clock::now();
        // A new server and session for each case, so the request count at the end belongs to that
        // case alone.
        SseSession session(std::make_shared<net::HttpClient>(), server.url("/sse"), {}, nullptr);
        auto r = session.initialize();
        ASSERT_FALSE(r);
        // Searched for as a part, because the cases give only the telling piece of the message.
        EXPECT_NE(r.error().to_string().find(c.error), std::string::npos) << r.error().to_string();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        session.close();
        EXPECT_EQ(server.requests().size(), 1u);  // nothing was posted
    }
}

// Credentials may go to any host over https, but over plain http only to this machine, by address
// or as localhost. Other schemes are refused.
TEST(HttpTransport, CredentialTargets) {
    EXPECT_TRUE(credentials_allowed("https://example.com/mcp"));
    EXPECT_TRUE(credentials_allowed("http://127.0.0.1:9/mcp"));
    EXPECT_TRUE(credentials_allowed("http://localhost/mcp"));
    EXPECT_FALSE(credentials_allowed("http://example.com/mcp"));
    EXPECT_FALSE(credentials_allowed("ftp://example.com/"));
    EXPECT_TRUE(is_http_transport_type("streamable-http"));
    // The older event-stream transport has a session class of its own and must not be taken for
    // this one.
    EXPECT_FALSE(is_http_transport_type("sse"));
}

}  // namespace
}  // namespace orvo::mcp
