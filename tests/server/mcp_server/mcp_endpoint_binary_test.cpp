// The real program's MCP endpoint: its key made on first run and kept on
// restart, the key of ORVO_MCP_API_KEY when set, refusals without it, and an
// "orvo" chat against a local fake model stored in the MCP session. The key
// appears in no log.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include <nlohmann/json.hpp>

#include "config/mcp_api_key.h"
#include "net/http_client.h"
#include "support/fake_http_server.h"
#include "support/orvo_process.h"
#include "support/program_provider.h"
#include "support/temp_dir.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;

// Starts the built program as a child process and calls its /agent/mcp route as an outside client
// would. A fake model streams pieces made by delta(), whose JSON dump escapes the text, and
// completion() joins them into one reply. mcp_post() sends a request with or without a key;
// read_key_file() and logs() inspect what the process left in its home folder. The last test turns
// the direction round: the program runs a script as its claude command, and the script calls back
// into the endpoint.
std::string delta(std::string_view text) {
    return json{{"choices", json::array({json{{"index", 0}, {"delta", {{"content", text}}}}})}}.dump();
}

// A request to any other route gets a 404, so a wrongly built URL shows up as a failed chat. The
// finish event is a raw string, where \n is no escape, so its blank line comes from an ordinary
// literal beside it.
orvo::test::ScriptedResponse completion(const orvo::test::RecordedRequest& req) {
    if (req.method != "POST" || req.target != "/v1/chat/completions") {
        return orvo::test::ScriptedResponse::text(404, R"({"error":{"message":"no such route"}})", "application/json");
    }
    std::string body;
    for (const char* piece : {"Answer", " over MCP"}) body += "data: " + delta(piece) + "\n\n";
    body += R"(data: {"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"
            "\n\n"
            "data: [DONE]\n\n";
    return orvo::test::ScriptedResponse::text(200, body, "text/event-stream");
}

// nullopt leaves the Authorization header out, which is a different refusal from a wrong key. The
// 60 seconds leave room for the 30-second chat below, and a new client per call carries no
// connection across a restart.
net::HttpResponse mcp_post(const orvo::test::OrvoProcess& orvo, const std::string& body,
                           std::optional<std::string> key) {
    auto req = net::HttpRequest::post_json(orvo.base_url() + "/agent/mcp", body);
    req.timeout = std::chrono::seconds(60);
    if (key) req.header("Authorization", "Bearer " + *key);
    net::HttpClient http;
    auto res = http.send(std::move(req));
    EXPECT_TRUE(res) << (res ? "" : res.error().message);
    return res ? *res : net::HttpResponse{};
}

std::string read_key_file(const orvo::test::OrvoProcess& orvo) {
    return orvo::test::read_file(orvo.home() / config::kMcpApiKeyFile);
}

// The error_code overload makes a missing logs folder an empty loop instead of an exception.
// Process output is included, so a search for the key covers both places.
std::string logs(const orvo::test::OrvoProcess& orvo) {
    std::error_code ec;
    std::string all = orvo.output();
    for (const auto& e : std::filesystem::directory_iterator(orvo.home() / "logs", ec)) {
        all += orvo::test::read_file(e.path());
    }
    return all;
}

constexpr const char* kList = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";

TEST(McpEndpointProgram, FirstRunMakesAKeyThatEveryRequestNeedsAndARestartKeeps) {
    orvo::test::FakeHttpServer vendor;
    vendor.set_handler(completion);
    // Set to empty rather than left out, so a value inherited from the shell cannot take the place
    // of the generated key.
    orvo::test::OrvoProcess orvo({.env = {{config::kMcpApiKeyVar, ""}}});
    ASSERT_TRUE(orvo.running()) << orvo.error();

    const std::string key = read_key_file(orvo);
    EXPECT_TRUE(config::is_stored_mcp_api_key(key)) << key;
    struct stat st {};
    ASSERT_EQ(::stat((orvo.home() / config::kMcpApiKeyFile).c_str(), &st), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto none = mcp_post(orvo, kList, std::nullopt);
    EXPECT_EQ(none.status, 401);
    // The x delimiter is needed because the message itself contains a closing bracket followed by
    // a quote, which would end a plain raw string.
    EXPECT_EQ(none.body,
              R"x({"error":{"code":-32000,"message":"MCP API key required (set ORVO_MCP_API_KEY)"},"id":null,"jsonrpc":"2.0"})x");
    auto wrong = mcp_post(orvo, kList, "not-the-key");
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.body, R"({"error":{"code":-32000,"message":"invalid MCP API key"},"id":null,"jsonrpc":"2.0"})");

    auto listed = mcp_post(orvo, kList, key);
    ASSERT_EQ(listed.status, 200) << listed.body;
    auto tools = json::parse(listed.body)["result"]["tools"];
    ASSERT_FALSE(tools.empty());
    EXPECT_EQ(tools.back()["name"], "orvo");
    for (const auto& t : tools) {
        EXPECT_TRUE(t["inputSchema"].is_object() && t["inputSchema"]["type"] == "object") << t["name"];
    }

    auto created = orvo::test::add_compatible_provider(orvo, vendor.url("/v1"), "sk-mcp-e2e");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 200) << created->body;
    const json send = {{"jsonrpc", "2.0"},
                       {"id", 2},
                       {"method", "tools/call"},
                       {"params",
                        {{"name", "orvo"},
                         {"arguments",
                          {{"resource", "chat"}, {"action", "send"}, {"message", "Hi"}, {"session_id", "e2e"},
                           {"timeout_secs", 30}}}}}};
    auto chat = mcp_post(orvo, send.dump(), key);
    ASSERT_EQ(chat.status, 200);
    EXPECT_EQ(chat.body,
              R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"text":"Answer over MCP","type":"text"}],"isError":false}})")
        << logs(orvo);
    // The chat above used the session id e2e; its conversation is stored under the name mcp-e2e,
    // asked for here.
    const json history = {{"jsonrpc", "2.0"},
                          {"id", 3},
                          {"method", "tools/call"},
                          {"params", {{"name", "orvo"}, {"arguments", {{"resource", "mcp-e2e"}, {"action", "history"}}}}}};
    auto read = mcp_post(orvo, history.dump(), key);
    // Two parses: the response body first, then the text of its content block, which is JSON
    // again.
    auto messages = json::parse(json::parse(read.body)["result"]["content"][0]["text"].get<std::string>());
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]["content"], "Hi");
    EXPECT_EQ(messages[1]["content"], "Answer over MCP");

    // The home folder outlives the restart, so the key read before it must still be in the file
    // and in force.
    ASSERT_TRUE(orvo.restart()) << orvo.error();
    EXPECT_EQ(read_key_file(orvo), key);
    EXPECT_EQ(mcp_post(orvo, kList, key).status, 200);
    EXPECT_EQ(logs(orvo).find(key), std::string::npos);
}

TEST(McpEndpointProgram, TheVariablesKeyCountsAndNoFileIsWritten) {
    const std::string key = "env-key-for-the-endpoint-4711";
    orvo::test::OrvoProcess orvo({.env = {{config::kMcpApiKeyVar, key}}});
    ASSERT_TRUE(orvo.running()) << orvo.error();
    EXPECT_FALSE(std::filesystem::exists(orvo.home() / config::kMcpApiKeyFile));
    EXPECT_EQ(mcp_post(orvo, kList, key).status, 200);
    EXPECT_EQ(mcp_post(orvo, kList, "bearer-less").status, 401);
    // The id is a string here and has to come back as one.
    auto init = mcp_post(orvo, R"({"jsonrpc":"2.0","id":"i","method":"initialize"})", key);
    EXPECT_EQ(init.body,
              R"({"jsonrpc":"2.0","id":"i","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-03-26","serverInfo":{"name":"orvo","version":"0.12.14"}}})");
    EXPECT_EQ(logs(orvo).find(key), std::string::npos);
}


// A stand-in for the claude command-line agent: it records its environment,
// lists the endpoint's tools with the MCP configuration it was handed, and
// answers with the last tool's name.
std::string fake_claude(const std::filesystem::path& log) {
    // The version probe is answered first and leaves no files. Otherwise the script drains stdin,
    // dumps its environment with NULs turned into lines, and finds the configuration path by
    // remembering the previous argument. The quoted 'PY' stops the shell from expanding the Python
    // text. In the first event the single quotes close and reopen around $name, so a last tool
    // called orvo gives `listed orvo`.
    return "#!/bin/sh\n"
           "if [ \"$1\" = \"--version\" ]; then echo '2.0.0 (Claude Code)'; exit 0; fi\n"
           "log='" + log.string() + "'\n"
           "cat > /dev/null\n"
           "tr '\\0' '\\n' < /proc/$$/environ > \"$log/environ\"\n"
           "cfg=''; prev=''\n"
           "for a in \"$@\"; do [ \"$prev\" = '--mcp-config' ] && cfg=\"$a\"; prev=\"$a\"; done\n"
           "python3 - \"$cfg\" > \"$log/listed\" 2> \"$log/error\" <<'PY'\n"
           "import json, sys, urllib.request\n"
           "server = json.load(open(sys.argv[1]))['mcpServers']['orvo-agent']\n"
           "headers = dict(server.get('headers', {}))\n"
           "headers['Content-Type'] = 'application/json'\n"
           "body = b'{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\"}'\n"
           "answer = json.load(urllib.request.urlopen(urllib.request.Request(server['url'], data=body, headers=headers)))\n"
           "print(answer['result']['tools'][-1]['name'], end='')\n"
           "PY\n"
           "name=$(cat \"$log/listed\")\n"
           "echo '{\"type\":\"stream_event\",\"event\":{\"type\":\"content_block_delta\",\"index\":0,"
           "\"delta\":{\"type\":\"text_delta\",\"text\":\"listed '\"$name\"'\"}}}'\n"
           "echo '{\"type\":\"result\",\"subtype\":\"success\",\"result\":\"done\"}'\n";
}

TEST(McpEndpointProgram, TheClaudeAgentReachesTheEndpointWithTheKeyItWasHanded) {
    orvo::test::TempDir tools;
    std::filesystem::create_directories(tools / "bin");
    // The script redirects into this folder and does not create it.
    std::filesystem::create_directories(tools / "log");
    const auto script = tools.write("bin/claude", fake_claude(tools / "log"));
    // Adds the execute bit, without which the script could not be started as a command.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const std::string key = "key-handed-to-the-agent-0815";
    const char* path = std::getenv("PATH");
    // The script's folder comes first so that `claude` resolves to it, while the rest of PATH
    // still supplies tr, cat and python3.
    orvo::test::OrvoProcess orvo({.env = {{config::kMcpApiKeyVar, key},
                                          {"PATH", (tools / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")}}});
    ASSERT_TRUE(orvo.running()) << orvo.error();

    net::HttpClient http;
    // No model provider is added in this test, so the chat is answered by the agent switched on
    // here.
    auto on = http.send(net::HttpRequest::put_json(orvo.base_url() + "/api/v1/models/cli/claude-code", R"({"active":true})"));
    ASSERT_TRUE(on);
    ASSERT_EQ(on->status, 200) << on->body;

    const json send = {{"jsonrpc", "2.0"},
                       {"id", 1},
                       {"method", "tools/call"},
                       {"params",
                        {{"name", "orvo"},
                         {"arguments", {{"resource", "chat"}, {"action", "send"}, {"message", "list"}, {"timeout_secs", 60}}}}}};
    auto chat = mcp_post(orvo, send.dump(), key);
    ASSERT_EQ(chat.status, 200);
    auto result = json::parse(chat.body)["result"];
    // This text needs the full circle: chat, script, tools/list with the handed key, and the name
    // passed back. If the Python part fails the name stays empty, and its error file is printed.
    EXPECT_EQ(result["content"][0]["text"], "listed orvo")
        << orvo::test::read_file(tools / "log" / "error") << "\n" << logs(orvo);
    EXPECT_EQ(result["isError"], false);

    const std::string child_environ = orvo::test::read_file(tools / "log" / "environ");
    // Without this check the two searches below would also pass on a file that was never written.
    EXPECT_FALSE(child_environ.empty());
    EXPECT_EQ(child_environ.find(key), std::string::npos);
    EXPECT_EQ(child_environ.find(config::kMcpApiKeyVar), std::string::npos);
    EXPECT_EQ(logs(orvo).find(key), std::string::npos);
}
}  // namespace
}  // namespace orvo::server::test
