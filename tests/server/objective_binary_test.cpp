// The real program with an OpenAI-compatible fake vendor: a chat turn
// starts the objective side call beside the turn, and the objective the
// vendor classifies is stored in the session's row while the program runs;
// the next turn's system prompt shows it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent/sessions/session_manager.h"
#include "db/session_queries.h"
#include "db/store.h"
#include "net/http_client.h"
#include "support/eventually.h"
#include "support/fake_http_server.h"
#include "support/model_requests.h"
#include "support/orvo_process.h"
#include "support/program_provider.h"
#include "support/ws_session.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::string sse(std::string_view text) {
    std::string body =
        "data: " + json{{"choices", json::array({json{{"index", 0}, {"delta", {{"content", text}}}}})}}.dump() + "\n\n";
    body += R"(data: {"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"
            "\n\ndata: [DONE]\n\n";
    return body;
}

// The classifier's question gets a fenced objective; every other request
// a plain answer.
orvo::test::ScriptedResponse vendor_answer(const orvo::test::RecordedRequest& req) {
    if (req.method != "POST" || req.target != "/v1/chat/completions") {
        return orvo::test::ScriptedResponse::text(404, R"({"error":{"message":"no such route"}})", "application/json");
    }
    if (req.body.find("You are classifying whether a user has started a NEW task") != std::string::npos) {
        return orvo::test::ScriptedResponse::text(
            200,
            sse("```json\n{\"action\": \"set\", \"objective\": \"Plan the product launch\", \"mode\": "
                "\"research\"}\n```"),
            "text/event-stream");
    }
    return orvo::test::ScriptedResponse::text(200, sse("On it."), "text/event-stream");
}

TEST(ObjectiveProgram, AChatTurnStoresTheClassifiedObjective) {
    orvo::test::FakeHttpServer vendor;
    vendor.set_handler(vendor_answer);
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    net::HttpClient http;
    auto created = orvo::test::add_compatible_provider(orvo, vendor.url("/v1"), "sk-objective-test");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 200) << created->body;

    orvo::test::WsSession ws(orvo.port());
    ASSERT_TRUE(ws.ok()) << ws.failure();
    auto chat = [&](const std::string& id, const std::string& prompt) {
        ws.send(json{{"type", "chat"}, {"message_id", id}, {"data", {{"prompt", prompt}, {"session_id", "obj"}}}}.dump());
        while (true) {
            auto t = ws.next_text(60s);
            ASSERT_TRUE(t) << orvo.output();
            if (json::parse(*t).value("type", "") == "chat_complete") break;
        }
    };
    chat("m1", "let's plan the launch");

    // The objective lands beside the turn; wait for the row to show it.
    auto store = db::open_store((orvo.home() / "data" / "orvo.db").string());
    ASSERT_TRUE(store) << store.error().to_string();
    agent::SessionManager sessions(agent::sqlite_session_store(*store));
    auto session_id = sessions.session_id_for_key("obj");
    ASSERT_TRUE(session_id) << session_id.error().to_string();
    std::string task;
    orvo::test::eventually(
        [&] {
            task = db::get_session_active_task(**store, *session_id).value_or("");
            return !task.empty();
        },
        30s, 20ms);
    EXPECT_EQ(task, "Plan the product launch") << orvo.output();

    // The next turn's system prompt carries the objective.
    chat("m2", "and the budget");
    ws.close();
    const auto turns = orvo::test::turn_requests(vendor.requests());
    ASSERT_EQ(turns.size(), 2u);
    // The body as sent: its line breaks are JSON escapes.
    EXPECT_NE(turns[1].body.find("\\n## Current Objective\\nPlan the product launch"), std::string::npos)
        << turns[1].body;

    // The side call's request carried the user's words after the prompt.
    bool classified = false;
    for (const auto& r : vendor.requests()) {
        if (r.body.find("You are classifying") == std::string::npos) continue;
        classified = classified || r.body.find("Latest user message: let's plan the launch") != std::string::npos;
    }
    EXPECT_TRUE(classified);
    ASSERT_TRUE(orvo.stop());
}

}  // namespace
}  // namespace orvo::server::test
