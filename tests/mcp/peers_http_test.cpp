// The pinned peers over HTTP: the reference "everything" server in its
// Streamable HTTP mode, and the conformance suite's client scenarios run
// against the driver program.
#include <chrono>
#include <mutex>
#include <vector>
#include <thread>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp/bridge.h"
#include "mcp/client.h"
#include "mcp_test_support.h"
#include "support/eventually.h"

using namespace std::chrono_literals;

namespace orvo::mcp {
namespace {

// Counts the places where word starts in text. The next search begins one character after the last
// hit, so overlapping hits count too: "aa" in "aaa" gives 2. An empty word matches at each
// position, the end included, and would give text.size() + 1.
std::size_t occurrences(const std::string& text, std::string_view word) {
    std::size_t n = 0;
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

TEST(EverythingServer, ListsAndCallsOverStreamableHttp) {
    if (!test::peers_installed()) GTEST_SKIP() << "MCP peers not installed (npm ci in tests/mcp-peers)";
    int port = test::free_port();
    // The port is picked before the child starts, because the server's argument and the URL built
    // below have to name the same one.
    auto child = test::start_everything("streamableHttp", port);
    ASSERT_TRUE(child);

    auto registrar = std::make_shared<test::RecordingRegistrar>();
    // The null argument stands where the token tests pass a CredentialCipher. This peer is
    // connected without credentials, so there is nothing to decrypt.
    McpBridge bridge(std::make_shared<McpClient>(nullptr), registrar);
    auto url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
    // With a URL given, the fourth argument stays empty; the progress test below fills it with a
    // launch command and leaves the URL empty instead.
    auto tools = bridge.connect("e1", "everything", url, std::nullopt, std::nullopt);
    ASSERT_TRUE(tools) << tools.error().to_string();
    // The count belongs to the pinned server release. Moving to another release of the peer can
    // change it here and in the SSE tests below.
    EXPECT_EQ(tools->size(), 13u);
    auto echo = bridge.call_tool("e1", "echo", {{"message", "over http"}});
    ASSERT_TRUE(echo) << echo.error().to_string();
    EXPECT_EQ(echo->text, "Echo: over http");
    auto structured = bridge.call_tool("e1", "get-structured-content", {{"location", "New York"}});
    ASSERT_TRUE(structured) << structured.error().to_string();
    // Exactly one hit is wanted: zero would mean the weather data was lost on the way into text,
    // two that the same data was put there twice.
    EXPECT_EQ(occurrences(structured->text, "Cloudy"), 1u) << structured->text;
    // Disconnecting comes before the kill, so the bridge lets go of its connection while the
    // server can still answer.
    bridge.disconnect("e1");
    (*child)->signal_group(SIGKILL);
}

// The server restarts on its port and no longer knows the session: the
// call opens a new one and goes through.
TEST(EverythingServer, ACallAfterTheServerRestartedOpensANewSession) {
    if (!test::peers_installed()) GTEST_SKIP() << "MCP peers not installed (npm ci in tests/mcp-peers)";
    int port = test::free_port();
    auto first = test::start_everything("streamableHttp", port);
    ASSERT_TRUE(first);
    auto client = std::make_shared<McpClient>(nullptr);
    McpBridge bridge(client, std::make_shared<test::RecordingRegistrar>());
    auto url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
    ASSERT_TRUE(bridge.connect("e1", "everything", url, std::nullopt, std::nullopt));
    // A copy is kept, since the client's own id is expected to be replaced by the call made after
    // the restart.
    const auto old_session = client->find_http("e1")->session_id();
    // If the first session had no id, the comparison at the end would pass as soon as any id
    // appeared and would prove nothing about a second session.
    ASSERT_TRUE(old_session);
    (*first)->signal_group(SIGKILL);
    (void)(*first)->wait();

    // The first process has been waited for by now, so its listening socket is gone and the same
    // port can be bound again. The bridge still holds the old URL, which is why the port must not
    // change.
    auto second = test::start_everything("streamableHttp", port);
    ASSERT_TRUE(second);
    // There is no second connect() here: the call itself has to find out that its session is
    // unknown and recover.
    auto echo = bridge.call_tool("e1", "echo", {{"message", "after the restart"}});
    ASSERT_TRUE(echo) << echo.error().to_string();
    EXPECT_EQ(echo->text, "Echo: after the restart");
    // A changed id shows that the answer came through a newly opened session.
    EXPECT_NE(client->find_http("e1")->session_id(), old_session);
    bridge.disconnect("e1");
    (*second)->signal_group(SIGKILL);
}

// A server that speaks only the older HTTP+SSE transport: the stream names
// the endpoint, the answers come on the stream; a call after the server
// went away fails as unreachable and the bridge drops the connection.
TEST(EverythingServer, ListsAndCallsOverTheOlderSseTransport) {
    if (!test::peers_installed()) GTEST_SKIP() << "MCP peers not installed (npm ci in tests/mcp-peers)";
    int port = test::free_port();
    auto peer = test::start_everything("sse", port);
    ASSERT_TRUE(peer);
    auto registrar = std::make_shared<test::RecordingRegistrar>();
    auto client = std::make_shared<McpClient>(nullptr);
    McpBridge bridge(client, registrar);
    auto url = "http://127.0.0.1:" + std::to_string(port) + "/sse";
    // Naming the transport goes straight to the event stream; the next test leaves this argument
    // out and relies on the fall-back.
    auto tools = bridge.connect("s1", "everything", url, std::nullopt, std::nullopt, RemoteTransport::Sse);
    ASSERT_TRUE(tools) << tools.error().to_string();
    EXPECT_EQ(tools->size(), 13u);
    // The registrar is handed one proxy for each listed tool.
    EXPECT_EQ(registrar->proxies.size(), 13u);
    // On this transport session_id() gives the message endpoint that the stream announced, a full
    // URL, and not a bare id.
    auto endpoint = client->find_http("s1")->session_id();
    ASSERT_TRUE(endpoint);
    // rfind with start position 0 can only match at the very beginning, so a result of 0 means
    // "starts with". The part after "sessionId=" differs from run to run and is left unchecked.
    EXPECT_EQ(endpoint->rfind("http://127.0.0.1:" + std::to_string(port) + "/message?sessionId=", 0), 0u) << *endpoint;

    auto echo = bridge.call_tool("s1", "echo", {{"message", "over sse"}});
    ASSERT_TRUE(echo) << echo.error().to_string();
    EXPECT_EQ(echo->text, "Echo: over sse");
    auto structured = bridge.call_tool("s1", "get-structured-content", {{"location", "New York"}});
    ASSERT_TRUE(structured) << structured.error().to_string();
    EXPECT_EQ(occurrences(structured->text, "Cloudy"), 1u) << structured->text;
    auto unknown = bridge.call_tool("s1", "no-such-tool", nlohmann::json::object());
    // A tool the server does not know is still an answered call: the outer result holds a value
    // and the refusal shows in is_error. Only a failure to get an answer, as after the kill below,
    // makes the outer result an error.
    ASSERT_TRUE(unknown) << unknown.error().to_string();
    EXPECT_TRUE(unknown->is_error) << unknown->text;

    (*peer)->signal_group(SIGKILL);
    (void)(*peer)->wait();
    auto gone = bridge.call_tool("s1", "echo", {{"message", "anyone?"}});
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().unreachable) << gone.error().to_string();
    // The connection may be dropped a little after the failed call has returned, so the list of
    // ids is polled and not read once.
    EXPECT_TRUE(orvo::test::eventually([&] { return bridge.connected_ids().empty(); }, 10s, 20ms));
}

// A server given by URL alone that speaks only the older transport refuses
// the POST of initialize; the client opens the event stream instead.
TEST(EverythingServer, AUrlWithoutATypeFallsBackToTheOlderSseTransport) {
    if (!test::peers_installed()) GTEST_SKIP() << "MCP peers not installed (npm ci in tests/mcp-peers)";
    int port = test::free_port();
    auto peer = test::start_everything("sse", port);
    ASSERT_TRUE(peer);
    auto client = std::make_shared<McpClient>(nullptr);
    McpBridge bridge(client, std::make_shared<test::RecordingRegistrar>());
    auto url = "http://127.0.0.1:" + std::to_string(port) + "/sse";
    auto tools = bridge.connect("s1", "everything", url, std::nullopt, std::nullopt);
    ASSERT_TRUE(tools) << tools.error().to_string();
    EXPECT_EQ(tools->size(), 13u);
    auto endpoint = client->find_http("s1")->session_id();
    ASSERT_TRUE(endpoint);
    // An id of this form is what the SSE test above sees, so it tells that the fall-back was taken
    // and not merely that some connection was made.
    EXPECT_NE(endpoint->find("/message?sessionId="), std::string::npos) << *endpoint;
    auto echo = bridge.call_tool("s1", "echo", {{"message", "after the fall-back"}});
    ASSERT_TRUE(echo) << echo.error().to_string();
    EXPECT_EQ(echo->text, "Echo: after the fall-back");
    bridge.disconnect("s1");
    (*peer)->signal_group(SIGKILL);
}

// A long operation reports its progress over each transport: the call asks
// for it, and every step reaches the caller before the answer.
TEST(EverythingServer, ProgressOfALongCallReachesTheCallerOverEveryTransport) {
    if (!test::peers_installed()) GTEST_SKIP() << "MCP peers not installed (npm ci in tests/mcp-peers)";
    for (const char* mode : {"stdio", "streamableHttp", "sse"}) {
        SCOPED_TRACE(mode);
        // The mode is copied into a std::string so that the comparisons below look at the
        // characters; comparing the const char* values would compare addresses.
        const std::string m = mode;
        const int port = test::free_port();
        // In stdio mode the bridge launches the server itself from the JSON below, so no peer is
        // started here and the optional stays empty.
        auto peer = m == "stdio" ? std::nullopt : test::start_everything(mode, port);
        ASSERT_TRUE(m == "stdio" || peer);
        McpBridge bridge(std::make_shared<McpClient>(nullptr), std::make_shared<test::RecordingRegistrar>());
        const std::string base = "http://127.0.0.1:" + std::to_string(port);
        const nlohmann::json stdio = {{"args", {test::everything_server().string(), "stdio"}},
                                      {"command", test::peer_node().string()}};
        auto tools = m == "stdio"  ? bridge.connect("p1", "everything", "", stdio.dump(), std::nullopt)
                     : m == "sse" ? bridge.connect("p1", "everything", base + "/sse", std::nullopt, std::nullopt,
                                                   RemoteTransport::Sse)
                                  : bridge.connect("p1", "everything", base + "/mcp", std::nullopt, std::nullopt);
        ASSERT_TRUE(tools) << tools.error().to_string();
        std::mutex mu;
        std::vector<McpProgress> heard;
        // One second in three steps should give three reports: 1 of 3, 2 of 3 and 3 of 3.
        auto r = bridge.call_tool("p1", "trigger-long-running-operation", {{"duration", 1}, {"steps", 3}},
                                  core::CancellationToken::none(), [&](const McpProgress& p) {
                                      // The listener may run on another thread than the test's, so
                                      // heard is touched only under mu.
                                      std::lock_guard lk(mu);
                                      heard.push_back(p);
                                  });
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_FALSE(r->is_error) << r->text;
        // This lock is held to the end of the loop body, across the second call as well. That call
        // passes no listener, so nothing in it needs mu; a listener that locks mu there would
        // block.
        std::lock_guard lk(mu);
        // The count is checked right after the call returned, without polling: a report delivered
        // later than the answer would fail the test.
        ASSERT_EQ(heard.size(), 3u);
        for (std::size_t i = 0; i < heard.size(); ++i) {
            EXPECT_EQ(heard[i].progress, static_cast<double>(i + 1));
            EXPECT_EQ(heard[i].total, std::optional<double>(3));
        }
        // Without a listener nothing is asked for and the call still answers.
        auto quiet = bridge.call_tool("p1", "trigger-long-running-operation", {{"duration", 0.1}, {"steps", 1}});
        ASSERT_TRUE(quiet) << quiet.error().to_string();
        bridge.disconnect("p1");
        // Only the two HTTP modes have a separate process to end; in stdio mode the server belongs
        // to the connection closed just above.
        if (peer) (*peer)->signal_group(SIGKILL);
    }
}

// Here the roles are turned round: the suite is the program being run, and it starts the driver
// given by --command as the client under test, once for each scenario.
TEST(Conformance, ClientScenariosPass) {
    if (!test::peers_installed()) GTEST_SKIP() << "MCP peers not installed (npm ci in tests/mcp-peers)";
    for (const char* scenario : {"initialize", "tools_call"}) {
        SCOPED_TRACE(scenario);
        core::ProcessOptions po;
        po.program = test::peer_node();
        po.args = {(test::peers_dir() / "node_modules/@modelcontextprotocol/conformance/dist/index.js").string(), "client",
                   "--command", ORVO_MCP_CONFORMANCE_CLIENT, "--scenario", scenario};
        po.cwd = test::peers_dir();
        auto env = core::allowlisted_environment();
        // Colour codes could split the phrases searched for below, so plain output is requested.
        env["NO_COLOR"] = "1";
        po.env = env;
        po.timeout = 120s;
        auto r = core::run_process(po);
        ASSERT_TRUE(r);
        // Both streams are joined, so the checks do not depend on which one the suite writes its
        // summary to.
        std::string all = r->stdout_text + r->stderr_text;
        EXPECT_NE(all.find("Passed: 1/1"), std::string::npos) << all;
        if (std::string(scenario) == "initialize") {
            auto at = all.find("[mcp-client-initialization]");
            ASSERT_NE(at, std::string::npos) << all;
            // Only the 120 characters from the label onwards are searched, so a SUCCESS that
            // belongs to a check further down does not count for this one. substr stops at the end
            // of the text if fewer are left.
            EXPECT_NE(all.substr(at, 120).find("SUCCESS"), std::string::npos) << all.substr(at, 120);
        }
    }
}

}  // namespace
}  // namespace orvo::mcp
