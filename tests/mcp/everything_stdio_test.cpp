// The reference "everything" server over stdio, from the pinned peers.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp/bridge.h"
#include "mcp/client.h"
#include "mcp_test_support.h"

namespace orvo::mcp {
namespace {

std::string everything_config() {
    nlohmann::json cfg = {{"args", {test::everything_server().string(), "stdio"}},
                          {"command", test::peer_node().string()},
                          {"env", {{"ORVO_CONFIGURED", "from-config"}}}};
    return cfg.dump();
}

TEST(EverythingServer, ListsAndCallsOverStdio) {
    if (!test::peers_installed()) GTEST_SKIP() << "MCP peers not installed (npm ci in tests/mcp-peers)";
    ::setenv("ORVO_EVERYTHING_SECRET", "never-visible", 1);
    auto registrar = std::make_shared<test::RecordingRegistrar>();
    McpBridge bridge(std::make_shared<McpClient>(nullptr), registrar);
    auto tools = bridge.connect("e1", "everything", "", everything_config(), std::nullopt);
    ASSERT_TRUE(tools) << tools.error().to_string();
    EXPECT_EQ(tools->size(), 13u);
    bool has_echo = false;
    for (const auto& p : registrar->proxies) has_echo |= p.name == "mcp__everything__echo";
    EXPECT_TRUE(has_echo);

    auto echo = bridge.call_tool("e1", "echo", {{"message", "hello there"}});
    ASSERT_TRUE(echo) << echo.error().to_string();
    EXPECT_EQ(echo->text, "Echo: hello there");

    auto env = bridge.call_tool("e1", "get-env", nlohmann::json::object());
    ASSERT_TRUE(env) << env.error().to_string();
    EXPECT_NE(env->text.find("from-config"), std::string::npos);
    EXPECT_EQ(env->text.find("never-visible"), std::string::npos);

    auto bad = bridge.call_tool("e1", "no-such-tool", nlohmann::json::object());
    EXPECT_TRUE(!bad || bad->is_error);
    bridge.disconnect("e1");
    ::unsetenv("ORVO_EVERYTHING_SECRET");
}

}  // namespace
}  // namespace orvo::mcp
