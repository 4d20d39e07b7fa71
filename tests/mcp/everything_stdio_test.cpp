// The reference "everything" server over stdio, from the pinned peers.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp/bridge.h"
#include "mcp/client.h"
#include "mcp_test_support.h"
#include "support/temp_dir.h"

#include <fstream>
#include <iterator>

namespace orvo::mcp {
namespace {

// The one variable set here is what the get-env call below looks for in the server's environment.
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
    // An exact count, tied to the pinned server: it has to change when a new pin adds or removes
    // tools.
    EXPECT_EQ(tools->size(), 13u);
    bool has_echo = false;
    // Looks through all the proxies, so the order in which the server lists its tools does not
    // matter.
    for (const auto& p : registrar->proxies) has_echo |= p.name == "mcp__everything__echo";
    EXPECT_TRUE(has_echo);

    auto echo = bridge.call_tool("e1", "echo", {{"message", "hello there"}});
    ASSERT_TRUE(echo) << echo.error().to_string();
    EXPECT_EQ(echo->text, "Echo: hello there");

    // The tool reports the environment the server was given. The variable from the configuration
    // must be there, while the one set in this process must not, so the child does not simply
    // inherit everything.
    auto env = bridge.call_tool("e1", "get-env", nlohmann::json::object());
    ASSERT_TRUE(env) << env.error().to_string();
    EXPECT_NE(env->text.find("from-config"), std::string::npos);
    EXPECT_EQ(env->text.find("never-visible"), std::string::npos);

    auto bad = bridge.call_tool("e1", "no-such-tool", nlohmann::json::object());
    // A server may refuse an unknown tool with a protocol error or with a result marked as an
    // error; both are accepted.
    EXPECT_TRUE(!bad || bad->is_error);
    bridge.disconnect("e1");
    ::unsetenv("ORVO_EVERYTHING_SECRET");
}

TEST(FilesystemServer, WriteFileLandsOnDisk) {
    if (!test::peers_installed()) GTEST_SKIP() << "MCP peers not installed (npm ci in tests/mcp-peers)";
    orvo::test::TempDir root;
    // Symbolic links are resolved first, because the server's answer is later compared with this
    // path as text.
    const auto root_path = std::filesystem::canonical(root.path());
    // The server writes to its standard error after start-up: that must not end it.
    nlohmann::json cfg = {
        {"args", {(test::peers_dir() / "node_modules/@modelcontextprotocol/server-filesystem/dist/index.js").string(),
                  root_path.string()}},
        {"command", test::peer_node().string()}};
    McpBridge bridge(std::make_shared<McpClient>(nullptr), std::make_shared<test::RecordingRegistrar>());
    auto tools = bridge.connect("f1", "files", "", cfg.dump(), std::nullopt);
    ASSERT_TRUE(tools) << tools.error().to_string();
    EXPECT_EQ(tools->size(), 14u);
    const auto target = root_path / "note.txt";
    auto w = bridge.call_tool("f1", "write_file", {{"content", "written over MCP"}, {"path", target.string()}});
    ASSERT_TRUE(w) << w.error().to_string();
    // Two separate outcomes: the check above says the call was answered, this one that the tool
    // itself succeeded.
    EXPECT_FALSE(w->is_error) << w->text;
    // Read straight from disk, so the test does not rely on the server's own word for the write.
    std::ifstream in(target);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "written over MCP");
    // Each answer reads its text once: the structured copy the server adds
    // holds nothing the text lacks.
    auto allowed = bridge.call_tool("f1", "list_allowed_directories", nlohmann::json::object());
    ASSERT_TRUE(allowed) << allowed.error().to_string();
    // Compared in full, since a second copy appended to the text would slip past a search.
    EXPECT_EQ(allowed->text, "Allowed directories:\n" + root_path.string());
    auto info = bridge.call_tool("f1", "get_file_info", {{"path", target.string()}});
    ASSERT_TRUE(info) << info.error().to_string();
    // The first and last match being the same means "size" occurs once. They would also agree if
    // it were absent, which the next line rules out: "written over MCP" is 16 bytes.
    EXPECT_EQ(info->text.find("size"), info->text.rfind("size")) << info->text;
    EXPECT_NE(info->text.find("size: 16"), std::string::npos) << info->text;
    // The path lies outside the one directory the server was given. The refusal arrives as an
    // answered call marked as an error, not as a failed call.
    auto outside = bridge.call_tool("f1", "read_text_file", {{"path", "/etc/hostname"}});
    ASSERT_TRUE(outside) << outside.error().to_string();
    EXPECT_TRUE(outside->is_error) << outside->text;
    bridge.disconnect("f1");
}

}  // namespace
}  // namespace orvo::mcp
