// The real program, the scripted model and the reference "everything"
// server over stdio: an imported server's tool is found by tool_search and
// called in a chat; its text is in the tool_result frame, the stored tool
// message and the next request; the server sees its configured variable
// and none of ours; a long operation's progress reaches the chat's frames.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/sessions/session_manager.h"
#include "db/chat_queries.h"
#include "db/store.h"
#include "mcp_test_support.h"
#include "net/http_client.h"
#include "support/fake_http_server.h"
#include "support/frame_schema.h"
#include "support/model_requests.h"
#include "support/orvo_process.h"
#include "support/program_provider.h"
#include "support/ws_session.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace orvo::mcp {
namespace {

// A scripted model endpoint drives one chat turn, and its answers depend on what each request
// already carries. The helpers build the streamed bodies it sends: one chunk with the content, one
// with the finish reason, then the [DONE] line. The order of setup matters: the MCP server is
// imported first, then the model endpoint is registered as a provider, and only then does the chat
// start over a WebSocket. The echo's text is afterwards looked for in the frames, in the later
// model requests and in the database.
std::string sse(const json& chunk) { return "data: " + chunk.dump() + "\n\n"; }

// The arguments are dumped to a string because the chat completions format carries them as JSON
// text inside the JSON. The index keeps parallel calls in one answer apart.
json call_of(int index, const std::string& id, const std::string& tool, const json& args) {
    return {{"index", index}, {"id", id}, {"type", "function"}, {"function", {{"name", tool}, {"arguments", args.dump()}}}};
}

// Puts every call whole into a single delta and gives the finish reason in a second chunk with an
// empty delta. json::array is spelled out so that "choices" stays a list whatever nlohmann would
// infer from bare braces.
std::string calls_answer(const json& calls) {
    return sse({{"choices", json::array({{{"index", 0}, {"delta", {{"tool_calls", calls}}}}})}}) +
           sse({{"choices", json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", "tool_calls"}}})}}) +
           "data: [DONE]\n\n";
}

// Empty text still gives a complete stream with a "stop" finish, which is what side calls are
// answered with.
std::string text_answer(const std::string& text) {
    return sse({{"choices", json::array({{{"index", 0}, {"delta", {{"content", text}}}}})}}) +
           sse({{"choices", json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", "stop"}}})}}) +
           "data: [DONE]\n\n";
}

TEST(McpChatProgram, ModelFindsAndCallsAnMcpTool) {
    if (!test::peers_installed()) GTEST_SKIP() << "MCP peers not installed (npm ci in tests/mcp-peers)";
    // The variable is set in the program's own environment, so finding it in the get-env result
    // would mean the child server had inherited it.
    orvo::test::OrvoProcess orvo({.env = {{"ORVO_E2E_PRIVATE", "not-for-children"}}});
    ASSERT_TRUE(orvo.running()) << orvo.error();

    json config = {{"mcpServers",
                    {{"everything",
                      {{"command", "node"},
                       {"args", {test::everything_server().string(), "stdio"}},
                       {"env", {{"EVERYTHING_SETTING", "configured-value"}}}}}}}};
    net::HttpClient http;
    auto imported = http.send(net::HttpRequest::post_json(orvo.base_url() + "/api/v1/integrations", config.dump()));
    ASSERT_TRUE(imported);
    ASSERT_EQ(imported->status, 200) << imported->body;
    auto rec = json::parse(imported->body)["integrations"][0];
    ASSERT_EQ(rec["connectionStatus"], "connected") << rec.dump() << orvo.output();
    EXPECT_EQ(rec["toolCount"], 13);
    auto listed = http.get(orvo.base_url() + "/api/v1/integrations/tools");
    ASSERT_TRUE(listed);
    int proxies = 0;
    // Kept in a named variable because operator[] returns a reference into it; looping over
    // json::parse(...)["tools"] directly would leave that reference dangling.
    const json listed_body = json::parse(listed->body);
    for (const auto& t : listed_body["tools"])
        proxies += t["name"].get<std::string>().rfind("mcp__everything__", 0) == 0;
    EXPECT_EQ(proxies, 13);

    orvo::test::FakeHttpServer vendor;
    // The handler keeps no step counter: it counts the tool messages in the request, so a repeated
    // request gets the same answer. No result leads to the search, one result to the three calls,
    // and four (1 + 3) to the closing text.
    vendor.set_handler([&](const orvo::test::RecordedRequest& req) {
        if (req.method != "POST" || req.target != "/v1/chat/completions")
            return orvo::test::ScriptedResponse::text(404, R"({"error":{"message":"no such route"}})", "application/json");
        // Sorted out before the count, since a side call without tool messages would otherwise be
        // answered with the tool_search call.
        if (orvo::test::is_side_call(req.body)) return orvo::test::ScriptedResponse::split_at(text_answer(""), {});
        const json body = json::parse(req.body, nullptr, false);
        int results = 0;
        for (const auto& m : body["messages"]) results += m.value("role", "") == "tool";
        std::string out;
        if (results == 0) {
            // One query selects all three tools, so a single search result moves the script to its
            // next step.
            out = calls_answer(json::array(
                {call_of(0, "call_search", "tool_search", {{"query", "select:mcp__everything__echo,mcp__everything__get-env,"
                                                   "mcp__everything__trigger-long-running-operation"}})}));
        } else if (results == 1) {
            // The call ids are the keys under which the frames, the later requests and the stored
            // messages are checked below. Two steps for the long operation give the two progress
            // frames expected there.
            out = calls_answer(json::array({call_of(0, "call_echo", "mcp__everything__echo", {{"message", "hello from chat"}}),
                                            call_of(1, "call_env", "mcp__everything__get-env", json::object()),
                                            call_of(2, "call_long", "mcp__everything__trigger-long-running-operation",
                                                    {{"duration", 1}, {"steps", 2}})}));
        } else {
            out = text_answer("Done.");
        }
        return orvo::test::ScriptedResponse::split_at(out, {7});
    });
    auto created = orvo::test::add_compatible_provider(orvo, vendor.url("/v1"), "sk-mcp-e2e");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 200) << created->body;

    orvo::test::WsSession ws(orvo.port());
    ASSERT_TRUE(ws.ok()) << ws.failure();
    ws.send(R"({"type":"chat","message_id":"m-mcp","data":{"prompt":"Echo something","session_id":"e2e-mcp"}})");
    std::map<std::string, json> results;
    std::vector<json> progress;
    // The 90 s limit applies to each frame, not to the whole chat. A chat_error is recorded as a
    // failure but does not end the loop; only chat_complete or a missing frame does.
    while (true) {
        auto t = ws.next_text(90s);
        ASSERT_TRUE(t) << "no chat_complete\n" << orvo.output();
        auto f = json::parse(*t);
        const std::string type = f.value("type", "");
        // Each answer returns the request_id it was asked with, so approvals work in whatever
        // order the calls ask.
        if (type == "approval_request") {
            // MCP tools ask first (the server's permissions default to ask).
            ws.send(json{{"type", "approval_response"},
                         {"data", {{"approved", true}, {"request_id", f["data"]["request_id"]}}}}
                        .dump());
        }
        if (type == "tool_result") results[f["data"].value("tool_id", "")] = f["data"];
        if (type == "subagent_progress") {
            EXPECT_EQ(orvo::test::frame_issues(f), "") << f.dump();
            progress.push_back(f["data"]);
        }
        if (type == "chat_error") ADD_FAILURE() << f.dump();
        if (type == "chat_complete") break;
    }
    ws.close();

    // A call whose frame never came is inserted here as null, so the comparison fails and the
    // message prints the results that did arrive.
    EXPECT_EQ(results["call_echo"]["result"], "Echo: hello from chat") << json(results).dump();
    EXPECT_EQ(results["call_echo"]["is_error"], false);
    const std::string env_text = results["call_env"]["result"].get<std::string>();
    EXPECT_NE(env_text.find("configured-value"), std::string::npos) << env_text;
    EXPECT_EQ(env_text.find("not-for-children"), std::string::npos);
    // The long operation's steps reached the chat as they came, before its result.
    EXPECT_EQ(results["call_long"]["is_error"], false) << json(results).dump();
    // Asserted rather than expected, so that a wrong count stops here. Frame 0 must then read
    // "1/2" with progress 1 of 2, and frame 1 "2/2".
    ASSERT_EQ(progress.size(), 2u) << json(progress).dump();
    for (std::size_t i = 0; i < progress.size(); ++i) {
        EXPECT_EQ(progress[i]["tool"], "mcp__everything__trigger-long-running-operation");
        EXPECT_EQ(progress[i]["current_operation"], std::to_string(i + 1) + "/2") << progress[i].dump();
        EXPECT_EQ(progress[i]["progress"], i + 1) << progress[i].dump();
        EXPECT_EQ(progress[i]["total"], 2) << progress[i].dump();
    }

    // Three is the least the script needs: the search, the three calls and the closing text.
    const auto requests = orvo::test::turn_requests(vendor.requests());
    ASSERT_GE(requests.size(), 3u);
    std::map<std::string, std::string> carried;
    // The turn after the calls (later requests may be the run's own side work).
    for (const auto& r : requests) {
        const json body = json::parse(r.body, nullptr, false);
        if (!body.is_object() || !body.contains("messages")) continue;
        // Requests that repeat the history write the same id again, so the map ends up with the
        // text from the last request carrying it.
        for (const auto& m : body["messages"])
            if (m.value("role", "") == "tool" && m["content"].is_string())
                carried[m.value("tool_call_id", "")] = m["content"].get<std::string>();
    }
    EXPECT_EQ(carried["call_echo"], "Echo: hello from chat") << json(carried).dump() << " requests=" << requests.size();

    // Stopped first, so the program is no longer writing to the database when the test opens it.
    ASSERT_TRUE(orvo.stop());
    auto store = db::open_store((orvo.home() / "data" / "orvo.db").string());
    ASSERT_TRUE(store) << store.error().to_string();
    agent::SessionManager sessions(agent::sqlite_session_store(*store));
    // The chat was started under a session key, so the key is resolved to a session id and that to
    // the chat id its messages are stored under.
    auto session_id = sessions.session_id_for_key("e2e-mcp");
    ASSERT_TRUE(session_id) << session_id.error().to_string();
    auto messages = db::get_chat_messages(**store, sessions.resolve_chat_id(*session_id));
    ASSERT_TRUE(messages);
    std::map<std::string, std::string> stored;
    for (const auto& m : *messages) {
        if (m.role != "tool" || !m.tool_results) continue;
        // The parsed array is itself the loop's range, so it lives as long as the loop and needs
        // no name.
        for (const auto& r : json::parse(*m.tool_results)) stored[r.value("tool_call_id", "")] = r.value("content", "");
    }
    EXPECT_EQ(stored["call_echo"], "Echo: hello from chat");
}

}  // namespace
}  // namespace orvo::mcp
