// The real program and a fake OpenAI-compatible service: the model calls
// tool_search, the program runs it, stores its result, sends it back with
// the next request and streams the final answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/sessions/session_manager.h"
#include "db/chat_queries.h"
#include "db/store.h"
#include "support/fake_http_server.h"
#include "support/model_requests.h"
#include "support/orvo_process.h"
#include "support/program_provider.h"
#include "support/ws_session.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The deferred tools at start-up are the execute tool (now that the skills
// loader hands it its skill reader), the publisher, notebook and vm tools and
// the work tool (once the workflow manager exists); none matches the query.
const std::string search_result =
    R"({"descriptions":{},"hint":"No matching tools found. Try skill(action: \"discover\", query: \"...\") to check if a skill is available for this task.","matches":[],"total_deferred":5})";

std::string sse(const json& chunk) { return "data: " + chunk.dump() + "\n\n"; }

// First request: a call of `tool` with `arguments`; a request that carries
// its result: the final words.
orvo::test::ScriptedResponse completion_calling(const orvo::test::RecordedRequest& req, const std::string& tool,
                                                const std::string& arguments) {
    if (req.method != "POST" || req.target != "/v1/chat/completions") {
        return orvo::test::ScriptedResponse::text(404, R"({"error":{"message":"no such route"}})", "application/json");
    }
    std::string out;
    // The batch summary's side call gets its sentence, with blanks around.
    if (req.body.find("describing what these tool operations") != std::string::npos) {
        out = sse({{"choices", json::array({{{"index", 0}, {"delta", {{"content", " Searched the tool list. "}}}}})}});
        out += sse({{"choices", json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", "stop"}}})}});
        return orvo::test::ScriptedResponse::split_at(out + "data: [DONE]\n\n", {});
    }
    // The objective classifier's side call gets an empty answer.
    if (orvo::test::is_side_call(req.body)) {
        out = sse({{"choices", json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", "stop"}}})}});
        return orvo::test::ScriptedResponse::split_at(out + "data: [DONE]\n\n", {});
    }
    const json body = json::parse(req.body, nullptr, false);
    bool has_result = false;
    if (body.is_object() && body.contains("messages")) {
        for (const auto& m : body["messages"]) has_result = has_result || m.value("role", "") == "tool";
    }
    if (!has_result) {
        out += sse(
            {{"choices",
              json::array({{{"index", 0},
                            {"delta",
                             {{"tool_calls", json::array({{{"index", 0},
                                                           {"id", "call_1"},
                                                           {"type", "function"},
                                                           {"function",
                                                            {{"name", tool}, {"arguments", arguments}}}}})}}}}})}});
        out += sse(
            {{"choices", json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", "tool_calls"}}})}});
    } else {
        out += sse({{"choices", json::array({{{"index", 0}, {"delta", {{"content", "No such tool here."}}}}})}});
        out += sse({{"choices", json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", "stop"}}})}});
    }
    out += "data: [DONE]\n\n";
    return orvo::test::ScriptedResponse::split_at(out, {5, 30});
}

orvo::test::ScriptedResponse completion(const orvo::test::RecordedRequest& req) {
    return completion_calling(req, "tool_search", R"({"query":"spreadsheet"})");
}

// The running program gets the fake service as its one provider.
void add_vendor(const orvo::test::OrvoProcess& orvo, const orvo::test::FakeHttpServer& vendor) {
    ASSERT_TRUE(orvo.running()) << orvo.error();
    auto created = orvo::test::add_compatible_provider(orvo, vendor.url("/v1"), "sk-e2e-secret");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 200) << created->body << "\n" << orvo.output();
}

TEST(ToolPassProgram, ModelCallsToolSearchAndGetsItsResult) {
    orvo::test::FakeHttpServer vendor;
    vendor.set_handler(completion);
    orvo::test::OrvoProcess orvo;
    ASSERT_NO_FATAL_FAILURE(add_vendor(orvo, vendor));
    orvo::test::WsSession ws(orvo.port());
    ASSERT_TRUE(ws.ok()) << ws.failure();
    ws.send(
        R"({"type":"chat","message_id":"m-tool","data":{"prompt":"Find a spreadsheet tool","session_id":"e2e-tool"}})");
    std::vector<std::string> types;
    json tool_start;
    json tool_result;
    json tool_summary;
    std::string streamed;
    while (true) {
        auto t = ws.next_text(60s);
        ASSERT_TRUE(t) << "no chat_complete; got so far: " << json(types).dump() << "\n" << orvo.output();
        auto f = json::parse(*t);
        const std::string type = f.value("type", "");
        if (types.empty() || types.back() != type) types.push_back(type);
        if (type == "tool_start") tool_start = f["data"];
        if (type == "tool_result") tool_result = f["data"];
        if (type == "tool_summary") tool_summary = f["data"];
        if (type == "chat_stream") streamed += f["data"]["content"].get<std::string>();
        if (type == "chat_error") ADD_FAILURE() << f.dump();
        if (type == "chat_complete") break;
    }
    auto at = [&](const std::string& type) { return std::find(types.begin(), types.end(), type) - types.begin(); };
    ASSERT_LT(at("tool_start"), static_cast<long>(types.size())) << json(types).dump();
    EXPECT_LT(at("tool_start"), at("tool_result"));
    EXPECT_LT(at("tool_result"), at("chat_stream"));
    EXPECT_EQ(types.back(), "chat_complete");
    EXPECT_EQ(tool_start["tool"], "tool_search");
    EXPECT_EQ(tool_result["tool_id"], "call_1");
    EXPECT_EQ(tool_result["is_error"], false);
    EXPECT_EQ(tool_result["result"], search_result);
    EXPECT_EQ(streamed, "No such tool here.");
    // The batch's one-sentence summary reaches the chat before it completes.
    EXPECT_LT(at("tool_result"), at("tool_summary")) << json(types).dump();
    EXPECT_EQ(tool_summary.value("summary", ""), "Searched the tool list.") << tool_summary.dump();
    ws.close();

    // The second request carried the tool's result under the call's id.
    const auto requests = orvo::test::turn_requests(vendor.requests());
    ASSERT_EQ(requests.size(), 2u);
    const json second = json::parse(requests[1].body);
    bool carried = false;
    for (const auto& m : second["messages"]) {
        if (m.value("role", "") == "tool") {
            EXPECT_EQ(m.value("tool_call_id", ""), "call_1");
            EXPECT_EQ(m.value("content", ""), search_result);
            carried = true;
        }
    }
    EXPECT_TRUE(carried) << second.dump();

    ASSERT_TRUE(orvo.stop());
    auto store = db::open_store((orvo.home() / "data" / "orvo.db").string());
    ASSERT_TRUE(store) << store.error().to_string();
    agent::SessionManager sessions(agent::sqlite_session_store(*store));
    auto session_id = sessions.session_id_for_key("e2e-tool");
    ASSERT_TRUE(session_id) << session_id.error().to_string();
    auto messages = db::get_chat_messages(**store, sessions.resolve_chat_id(*session_id));
    ASSERT_TRUE(messages) << messages.error().to_string();
    ASSERT_EQ(messages->size(), 4u);
    EXPECT_EQ((*messages)[1].role, "assistant");
    EXPECT_EQ((*messages)[2].role, "tool");
    ASSERT_TRUE((*messages)[2].tool_results);
    EXPECT_EQ(*(*messages)[2].tool_results,
              json::array({{{"content", search_result}, {"tool_call_id", "call_1"}}}).dump());
    EXPECT_EQ((*messages)[3].content, "No such tool here.");
}

TEST(ToolPassProgram, ACallOfAToolNotOfferedGetsAnErrorResultNamingIt) {
    // A name no tool has, with arguments that are an object, that do not
    // parse, and the flat name of a tool of a server that is not connected.
    // (A deferred tool called before it was activated is not such a call:
    // it activates and runs.)
    const std::pair<std::string, std::string> calls[] = {
        {"frobnicate", R"({"command":"ls"})"},
        {"frobnicate", "{not json"},
        {"mcp__nowhere__fetch", R"({"url":"x"})"},
    };
    for (const auto& [tool, arguments] : calls) {
        SCOPED_TRACE(tool + " " + arguments);
        orvo::test::FakeHttpServer vendor;
        vendor.set_handler([&, tool = tool, arguments = arguments](const orvo::test::RecordedRequest& r) {
            return completion_calling(r, tool, arguments);
        });
        orvo::test::OrvoProcess orvo;
        ASSERT_NO_FATAL_FAILURE(add_vendor(orvo, vendor));
        orvo::test::WsSession ws(orvo.port());
        ASSERT_TRUE(ws.ok()) << ws.failure();
        ws.send(R"({"type":"chat","message_id":"m-tool","data":{"prompt":"List the files","session_id":"e2e-unoffered"}})");
        std::vector<json> starts;
        std::vector<json> results;
        while (true) {
            auto t = ws.next_text(60s);
            ASSERT_TRUE(t) << "no chat_complete\n" << orvo.output();
            auto f = json::parse(*t);
            const std::string type = f.value("type", "");
            if (type == "tool_start") starts.push_back(f["data"]);
            if (type == "tool_result") results.push_back(f["data"]);
            if (type == "chat_complete") break;
        }
        ws.close();
        // Every call that was announced got its result: an error naming the tool.
        ASSERT_EQ(results.size(), starts.size()) << json(starts).dump() << json(results).dump();
        ASSERT_EQ(results.size(), 1u) << json(results).dump();
        EXPECT_EQ(results[0]["tool_id"], "call_1");
        EXPECT_EQ(results[0]["is_error"], true) << results[0].dump();
        EXPECT_NE(results[0].value("result", "").find(tool), std::string::npos) << results[0].dump();

        // The next request carried that result to the model.
        const auto requests = orvo::test::turn_requests(vendor.requests());
        ASSERT_EQ(requests.size(), 2u);
        const json second = json::parse(requests[1].body);
        bool carried = false;
        for (const auto& m : second["messages"]) {
            if (m.value("role", "") != "tool") continue;
            EXPECT_EQ(m.value("tool_call_id", ""), "call_1");
            EXPECT_NE(m.value("content", "").find(tool), std::string::npos) << m.dump();
            carried = true;
        }
        EXPECT_TRUE(carried);
        ASSERT_TRUE(orvo.stop());
    }
}

}  // namespace
}  // namespace orvo::server::test
