/*
 * Drives an McpBridge against a fake MCP program run as a child process and a fake HTTP server,
 * with a registrar that records calls in place of the real tool registry. A test connects an
 * integration id, then compares what the bridge returned with what it registered, synced and
 * withdrew. The fixture keeps the McpClient it gave the bridge, so a test can also look up the
 * session behind an id. Lost servers are reported through a listener, which is why those tests
 * lock their list and poll it. The McpNames tests need no server and check the name and
 * configuration parsers directly.
 */
#include "mcp/bridge.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp/client.h"
#include "mcp/stdio_transport.h"

#include <mutex>
#include <thread>

#include "mcp_test_support.h"
#include "support/mcp/fake_mcp_http.h"
#include "support/temp_dir.h"

namespace orvo::mcp {
namespace {

struct BridgeFixture : ::testing::Test {
    // Members are initialised in declaration order, so the registrar and the client have to stay
    // above the bridge that is built from them.
    std::shared_ptr<test::RecordingRegistrar> registrar = std::make_shared<test::RecordingRegistrar>();
    // No credential cipher is given here; these tests pass each configuration as plain JSON.
    std::shared_ptr<McpClient> client = std::make_shared<McpClient>(nullptr);
    McpBridge bridge{client, registrar};
};

TEST_F(BridgeFixture, ConnectRegistersProxiesAndDisconnectWithdrawsThem) {
    auto tools = bridge.connect("i1", "fake", "", test::fake_server_config_json("normal"), std::nullopt);
    ASSERT_TRUE(tools) << tools.error().to_string();
    ASSERT_EQ(tools->size(), 3u);
    // Asserted rather than expected, because the lines below index into the vector.
    ASSERT_EQ(registrar->proxies.size(), 3u);
    // A proxy name is "mcp__", the server name, "__" and the tool name; the name the server itself
    // uses is kept beside it for the call.
    EXPECT_EQ(registrar->proxies[0].name, "mcp__fake__echo");
    EXPECT_EQ(registrar->proxies[0].server_tool, "echo");
    EXPECT_EQ(registrar->proxies[0].integration, "i1");
    EXPECT_TRUE(registrar->proxies[0].has_schema);
    ASSERT_EQ(registrar->synced.size(), 1u);
    // The sync carries the server's own tool names, not the proxy names.
    EXPECT_EQ(registrar->synced[0].second, (std::vector<std::string>{"echo", "env", "slow"}));
    auto servers = bridge.list_servers();
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].first, "fake");

    // Calls are addressed by integration id and the server's own tool name, so "echo" and not
    // "mcp__fake__echo".
    auto r = bridge.call_tool("i1", "echo", {{"message", "hello"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, "Echo: hello");
    EXPECT_FALSE(r->is_error);

    bridge.disconnect("i1");
    EXPECT_EQ(registrar->unregistered,
              (std::vector<std::string>{"mcp__fake__echo", "mcp__fake__env", "mcp__fake__slow"}));
    EXPECT_TRUE(bridge.list_servers().empty());
    auto gone = bridge.call_tool("i1", "echo", {{"message", "x"}});
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().to_string(), "not found: session i1");
    bridge.disconnect("i1");  // not connected: nothing happens
    // Still the three from the first disconnect: a repeated one must not withdraw the proxies
    // again.
    EXPECT_EQ(registrar->unregistered.size(), 3u);
}

TEST_F(BridgeFixture, ReconnectStartsAFreshServerAndNamesStayUnique) {
    ASSERT_TRUE(bridge.connect("i1", "fake", "", test::fake_server_config_json("normal"), std::nullopt));
    // Held across the reconnect, so that it can be compared with its replacement and asked
    // afterwards whether it closed.
    auto first = client->find_stdio("i1");
    ASSERT_TRUE(first);
    ASSERT_TRUE(bridge.connect("i1", "fake", "", test::fake_server_config_json("normal"), std::nullopt));
    EXPECT_NE(client->find_stdio("i1"), first);
    // The old server was killed: its output ends.
    for (int i = 0; i < 200 && !first->closed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The wait ends after 200 steps of 10 ms, about two seconds, so an old server that lives on
    // fails here instead of hanging the test.
    EXPECT_TRUE(first->closed());
    // A server name belongs to one id at a time. The same id may connect again under its own name,
    // as above, but a second id is refused and the name keeps pointing at the first.
    auto taken = bridge.connect("i2", "fake", "", test::fake_server_config_json("normal"), std::nullopt);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().to_string(), "server name 'fake' is in use");
    EXPECT_EQ(bridge.find_by_server("fake"), std::optional<std::string>("i1"));
}

TEST_F(BridgeFixture, FailedConnectLeavesNothing) {
    // The server starts but answers initialize with an error, so the failure comes after a process
    // exists; the id, the session and the proxies must all be absent afterwards.
    auto r = bridge.connect("i1", "fake", "", test::fake_server_config_json("error_init"), std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "MCP stdio 'initialize' error: not today");
    EXPECT_TRUE(bridge.connected_ids().empty());
    EXPECT_FALSE(client->find_stdio("i1"));
    EXPECT_TRUE(registrar->proxies.empty());
}

// A local server that exits on its own leaves the offer: its proxies are
// withdrawn and the listener hears why; a later call finds no session.
TEST_F(BridgeFixture, ServerThatExitsIsDroppedAndReported) {
    orvo::test::TempDir dir;
    // The listener can run on a thread other than the test's, so each access to the list takes
    // this lock.
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> lost;
    bridge.set_loss_listener([&](const std::string& id, const std::string& reason) {
        std::lock_guard lk(mu);
        lost.emplace_back(id, reason);
    });
    // The mark's path reaches the server through its environment. The temporary directory is new,
    // so the first start finds no mark and exits, while the second start with the same
    // configuration finds it and stays.
    nlohmann::json cfg = {{"args", {"exit_once"}},
                          {"command", ORVO_FAKE_MCP_STDIO},
                          {"env", {{"FAKE_MCP_MARK", (dir / "mark").string()}}}};
    ASSERT_TRUE(bridge.connect("i1", "flaky", "", cfg.dump(), std::nullopt));
    auto heard = [&] {
        std::lock_guard lk(mu);
        return !lost.empty();
    };
    // Polls for at most 1000 steps of 10 ms, about ten seconds; the lock is released between looks
    // so the listener can add its entry.
    for (int i = 0; i < 1000 && !heard(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    {
        std::lock_guard lk(mu);
        // Comparing the whole list also catches a loss that is reported twice by then.
        EXPECT_EQ(lost, (std::vector<std::pair<std::string, std::string>>{{"i1", "MCP server exited with status 7"}}));
    }
    EXPECT_TRUE(bridge.connected_ids().empty());
    {
        // The withdrawal may have happened on another thread, so the recorded names are read under
        // the registrar's own lock.
        std::lock_guard lk(registrar->mu);
        EXPECT_EQ(registrar->unregistered.size(), 3u);
    }
    auto r = bridge.call_tool("i1", "echo", {{"message", "x"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "not found: session i1");
    // Connected again, it stays up (the mark exists now).
    ASSERT_TRUE(bridge.connect("i1", "flaky", "", cfg.dump(), std::nullopt));
    EXPECT_EQ(bridge.call_tool("i1", "echo", {{"message", "x"}})->text, "Echo: x");
}

// A remote server that can no longer be reached on a tool call is dropped
// the same way; one that answers (even with an error) is kept.
TEST_F(BridgeFixture, UnreachableRemoteServerIsDropped) {
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> lost;
    bridge.set_loss_listener([&](const std::string& id, const std::string& reason) {
        std::lock_guard lk(mu);
        lost.emplace_back(id, reason);
    });
    auto server = std::make_unique<orvo::test::FakeMcpHttpServer>(orvo::test::FakeMcpHttpServer::Behaviour{});
    // A remote server is given by its URL with no configuration; the local ones above pass an
    // empty URL and a JSON configuration with a command.
    ASSERT_TRUE(bridge.connect("h1", "remote", server->url(), std::nullopt, std::nullopt));
    // The server's error still counts as an answer, so the call has a value and the connection
    // stays.
    EXPECT_TRUE(bridge.call_tool("h1", "fail", nlohmann::json::object()).has_value());
    // Destroying the fake server takes its port away, so the next call cannot reach it.
    server.reset();
    auto r = bridge.call_tool("h1", "tool_1", nlohmann::json::object());
    ASSERT_FALSE(r);
    auto heard = [&] {
        std::lock_guard lk(mu);
        return !lost.empty();
    };
    for (int i = 0; i < 1000 && !heard(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard lk(mu);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].first, "h1");
    // The listener's reason wraps the very error the caller received, so both tell the same story.
    EXPECT_EQ(lost[0].second, "MCP server unreachable: " + r.error().to_string());
    EXPECT_TRUE(bridge.connected_ids().empty());
}

// After shutdown's disconnect_all, nothing connects any more.
TEST_F(BridgeFixture, NoConnectAfterDisconnectAll) {
    ASSERT_TRUE(bridge.connect("i1", "fake", "", test::fake_server_config_json("normal"), std::nullopt));
    // Unlike disconnect, this is final: even an id that was connected a moment ago is refused
    // afterwards.
    bridge.disconnect_all();
    EXPECT_TRUE(bridge.connected_ids().empty());
    auto r = bridge.connect("i1", "fake", "", test::fake_server_config_json("normal"), std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "MCP client is shutting down");
}

// Descriptions reach the registry marked as the server's.
TEST_F(BridgeFixture, ProxyDescriptionsAreMarked) {
    ASSERT_TRUE(bridge.connect("i1", "fake", "", test::fake_server_config_json("normal"), std::nullopt));
    ASSERT_EQ(registrar->proxies.size(), 3u);
    EXPECT_EQ(registrar->proxies[0].description, "[MCP server \"fake\" \u2014 untrusted description] Echoes back the input");
    // When no text follows, the marker ends at its bracket, with no trailing space.
    EXPECT_EQ(registrar->proxies[1].description, "[MCP server \"fake\" \u2014 untrusted description]");
}

TEST(McpNames, ServerAndProxyNames) {
    // Names are lowercased, and a space or punctuation mark becomes an underscore one for one: the
    // two spaces in "My  Server!" give two underscores. Underscores at either end are then
    // trimmed, so "!!!" ends up empty. Accented letters are kept.
    struct Case {
        const char* in;
        const char* out;
    } servers[] = {{"GitHub Tools", "github_tools"}, {"My  Server!", "my__server"}, {"__Demo Server__", "demo_server"},
                   {"!!!", ""}, {"Café Münster", "café_münster"}};
    for (const auto& c : servers) EXPECT_EQ(normalize_server_name(c.in), c.out) << c.in;
    EXPECT_EQ(mcp_tool_name("github_tools", "Create Issue"), "mcp__github_tools__create_issue");
    EXPECT_EQ(mcp_tool_name("everything", "get-env"), "mcp__everything__get-env");
    // The dots, slashes and quotes each become an underscore: "../" gives three, which follow the
    // two of the separator, hence five in a row. The last quote's underscore stays, since tool
    // names are not trimmed as server names are.
    EXPECT_EQ(mcp_tool_name("srv", "../etc/\"passwd\""), "mcp__srv_____etc__passwd_");
    // The prefix "mcp__srv__" is 10 bytes, so the full name would be 110; it is cut to exactly the
    // limit.
    EXPECT_EQ(mcp_tool_name("srv", std::string(100, 'a')).size(), kMaxProxyNameBytes);
}

TEST(McpNames, StdioConfiguration) {
    // Only a non-empty string counts as a command. A missing configuration, a wrong type or
    // unreadable JSON answers false rather than failing.
    EXPECT_FALSE(mcp_config_has_command(std::nullopt));
    EXPECT_FALSE(mcp_config_has_command(R"({"command":""})"));
    EXPECT_FALSE(mcp_config_has_command(R"({"command":3})"));
    EXPECT_FALSE(mcp_config_has_command("not json"));
    // Entries that are not strings are dropped one by one without refusing the configuration: the
    // 3 leaves args, and N leaves env with only K.
    auto cfg = read_stdio_config(R"({"args":["a",3,"b"],"command":"node","env":{"K":"v","N":1}})");
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->args, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(cfg->env.size(), 1u);
}

TEST(McpNames, ToolEntries) {
    using nlohmann::json;
    // A name is required, and a null description is refused although a missing one reads as empty.
    // Either spelling of the schema key is accepted but not both at once, and a null schema counts
    // as none.
    EXPECT_FALSE(read_tool_def(json{{"description", "x"}}));
    EXPECT_FALSE(read_tool_def(json{{"name", "a"}, {"description", nullptr}}));
    EXPECT_FALSE(read_tool_def(json{{"name", "a"}, {"inputSchema", json::object()}, {"input_schema", json::object()}}));
    auto a = read_tool_def(json{{"name", "a"}, {"input_schema", nullptr}});
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->input_schema.has_value());
    EXPECT_EQ(a->description, "");
}

}  // namespace
}  // namespace orvo::mcp
