// The pinned peers over HTTP: the reference "everything" server in its
// Streamable HTTP mode, and the conformance suite's client scenarios run
// against the driver program.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/process.h"
#include "mcp/bridge.h"
#include "mcp/client.h"
#include "mcp_test_support.h"

using namespace std::chrono_literals;

namespace orvo::mcp {
namespace {

int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// The reference server in one of its HTTP modes ("streamableHttp", "sse")
// on `port`, up once it says it listens. Its standard error stays open.
struct RunningPeer {
    core::ChildProcess child;
    core::OwnedFd err;
    core::ChildProcess* operator->() { return &child; }
};

std::optional<RunningPeer> start_everything(const char* mode, int port) {
    core::SpawnOptions so;
    so.program = test::peer_node();
    so.args = {test::everything_server().string(), mode};
    so.env = core::allowlisted_environment();
    so.env["PORT"] = std::to_string(port);
    auto child = core::spawn_process(so);
    EXPECT_TRUE(child);
    if (!child) return std::nullopt;
    auto out = child->take_stderr();  // where the server tells its port
    std::string seen;
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (seen.find("listening") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        if (core::read_some(out.get(), seen, 500ms) == 0) break;
    EXPECT_NE(seen.find("listening"), std::string::npos) << seen;
    if (seen.find("listening") == std::string::npos) {
        child->signal_group(SIGKILL);
        return std::nullopt;
    }
    return RunningPeer{std::move(*child), std::move(out)};
}

std::size_t occurrences(const std::string& text, std::string_view word) {
    std::size_t n = 0;
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

TEST(EverythingServer, ListsAndCallsOverStreamableHttp) {
    if (!test::peers_installed()) GTEST_SKIP() << "MCP peers not installed (npm ci in tests/mcp-peers)";
    int port = free_port();
    auto child = start_everything("streamableHttp", port);
    ASSERT_TRUE(child);

    auto registrar = std::make_shared<test::RecordingRegistrar>();
    McpBridge bridge(std::make_shared<McpClient>(nullptr), registrar);
    auto url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
    auto tools = bridge.connect("e1", "everything", url, std::nullopt, std::nullopt);
    ASSERT_TRUE(tools) << tools.error().to_string();
    EXPECT_EQ(tools->size(), 13u);
    auto echo = bridge.call_tool("e1", "echo", {{"message", "over http"}});
    ASSERT_TRUE(echo) << echo.error().to_string();
    EXPECT_EQ(echo->text, "Echo: over http");
    auto structured = bridge.call_tool("e1", "get-structured-content", {{"location", "New York"}});
    ASSERT_TRUE(structured) << structured.error().to_string();
    EXPECT_EQ(occurrences(structured->text, "Cloudy"), 1u) << structured->text;
    bridge.disconnect("e1");
    (*child)->signal_group(SIGKILL);
}

// The server restarts on its port and no longer knows the session: the
// call opens a new one and goes through.
TEST(EverythingServer, ACallAfterTheServerRestartedOpensANewSession) {
    if (!test::peers_installed()) GTEST_SKIP() << "MCP peers not installed (npm ci in tests/mcp-peers)";
    int port = free_port();
    auto first = start_everything("streamableHttp", port);
    ASSERT_TRUE(first);
    auto client = std::make_shared<McpClient>(nullptr);
    McpBridge bridge(client, std::make_shared<test::RecordingRegistrar>());
    auto url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
    ASSERT_TRUE(bridge.connect("e1", "everything", url, std::nullopt, std::nullopt));
    const auto old_session = client->find_http("e1")->session_id();
    ASSERT_TRUE(old_session);
    (*first)->signal_group(SIGKILL);
    (void)(*first)->wait();

    auto second = start_everything("streamableHttp", port);
    ASSERT_TRUE(second);
    auto echo = bridge.call_tool("e1", "echo", {{"message", "after the restart"}});
    ASSERT_TRUE(echo) << echo.error().to_string();
    EXPECT_EQ(echo->text, "Echo: after the restart");
    EXPECT_NE(client->find_http("e1")->session_id(), old_session);
    bridge.disconnect("e1");
    (*second)->signal_group(SIGKILL);
}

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
        env["NO_COLOR"] = "1";
        po.env = env;
        po.timeout = 120s;
        auto r = core::run_process(po);
        ASSERT_TRUE(r);
        std::string all = r->stdout_text + r->stderr_text;
        EXPECT_NE(all.find("Passed: 1/1"), std::string::npos) << all;
        if (std::string(scenario) == "initialize") {
            auto at = all.find("[mcp-client-initialization]");
            ASSERT_NE(at, std::string::npos) << all;
            EXPECT_NE(all.substr(at, 120).find("SUCCESS"), std::string::npos) << all.substr(at, 120);
        }
    }
}

}  // namespace
}  // namespace orvo::mcp
