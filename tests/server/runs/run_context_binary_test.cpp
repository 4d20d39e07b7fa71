// The real program with a stored history: a tool call stored without its
// result reaches the provider answered by the synthetic result, and a tacit
// memory of the user counts one access for the run that showed it.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/sessions/session_manager.h"
#include "db/memory_queries.h"
#include "db/profile_queries.h"
#include "db/store.h"
#include "net/http_client.h"
#include "support/fake_http_server.h"
#include "support/model_requests.h"
#include "support/orvo_process.h"
#include "support/program_provider.h"
#include "support/ws_session.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Plays the model vendor for the running program and inspects what the program sends it once its
// stored history has been altered. A first chat creates the session, the program is stopped, and
// the test writes an unanswered tool call and a memory straight into the database. After a restart
// a second chat makes the program build a request from that history, which the fake server records
// and the test examines. The database is touched by the test only while the program is stopped,
// and chat uses one session id throughout so that both turns share a history.
orvo::test::ScriptedResponse completion(const orvo::test::RecordedRequest& req) {
    if (req.method != "POST" || req.target != "/v1/chat/completions") {
        return orvo::test::ScriptedResponse::text(404, R"({"error":{"message":"no such route"}})", "application/json");
    }
    // Three stream events, each closed by a blank line: the text, the finish reason and the end
    // mark. With no tool call in the answer, the turn can finish after this reply.
    const std::string body = R"(data: {"choices":[{"index":0,"delta":{"content":"ok"}}]})"
                             "\n\n"
                             R"(data: {"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"
                             "\n\n"
                             "data: [DONE]\n\n";
    return orvo::test::ScriptedResponse::text(200, body, "text/event-stream");
}

// Sends one chat on the session and reads up to its end.
void chat(const orvo::test::OrvoProcess& orvo, const std::string& prompt) {
    // Each chat opens its own socket; the fixed session id, not the connection, ties the two turns
    // together.
    orvo::test::WsSession ws(orvo.port());
    ASSERT_TRUE(ws.ok()) << ws.failure();
    ws.send(json{{"type", "chat"}, {"message_id", "m-" + prompt}, {"data", {{"prompt", prompt}, {"session_id", "e2e"}}}}
                .dump());
    while (true) {
        auto t = ws.next_text(60s);
        ASSERT_TRUE(t) << orvo.output();
        auto f = json::parse(*t);
        // An error is recorded but does not leave the loop, which goes on until chat_complete or
        // until 60 seconds pass without a frame.
        if (f.value("type", "") == "chat_error") ADD_FAILURE() << f.dump();
        if (f.value("type", "") == "chat_complete") break;
    }
    ws.close();
}

TEST(RunContextProgram, StoredCallWithoutResultIsAnsweredAndShownMemoriesAreCounted) {
    // Declared before the program and therefore destroyed after it, so the address stored for the
    // provider still answers after the restart.
    orvo::test::FakeHttpServer vendor;
    vendor.set_handler(completion);
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    net::HttpClient http;
    auto created = orvo::test::add_compatible_provider(orvo, vendor.url("/v1"), "sk-e2e");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 200) << created->body;
    // This turn has to come first: the lookup of the key "e2e" below needs the session to be
    // stored already.
    chat(orvo, "first question");
    ASSERT_TRUE(orvo.stop());

    std::int64_t memory_id = 0;
    {
        // The store and the session manager live only in this block, so the test lets go of them
        // before the program is started again.
        auto store = db::open_store((orvo.home() / "data" / "orvo.db").string());
        ASSERT_TRUE(store) << store.error().to_string();
        agent::SessionManager sessions(agent::sqlite_session_store(*store));
        auto session_id = sessions.session_id_for_key("e2e");
        ASSERT_TRUE(session_id);
        // An assistant row with a call and no text, and no tool row after it: call-7 is left
        // without an answer in the stored history.
        ASSERT_TRUE(sessions.append_message(*session_id, "assistant", "",
                                            R"([{"id":"call-7","name":"os","input":{"action":"ls"}}])", {}, {}));
        auto user = db::ensure_local_user(**store);
        ASSERT_TRUE(user);
        ASSERT_TRUE(
            db::upsert_memory(**store, "tacit/preferences", "editor", "vim", std::nullopt, std::nullopt, *user));
        auto m = db::get_memory_by_key(**store, "tacit/preferences", "editor", *user);
        ASSERT_TRUE(m && *m);
        memory_id = (*m)->id;
    }
    ASSERT_TRUE(orvo.restart()) << orvo.error();
    chat(orvo, "second question");

    const auto requests = orvo::test::turn_requests(vendor.requests());
    ASSERT_FALSE(requests.empty());
    json last = json::parse(requests.back().body);
    const json& messages = last["messages"];
    // The size stands for "not found". The check after the loop then fails both when no call was
    // found and when the call is the last message with nothing behind it.
    std::size_t call_at = messages.size();
    for (std::size_t i = 0; i < messages.size(); ++i) {
        // There is no break, so the last assistant message with tool calls wins.
        if (messages[i].value("role", "") == "assistant" && messages[i].contains("tool_calls")) call_at = i;
    }
    ASSERT_LT(call_at + 1, messages.size()) << last.dump();
    EXPECT_EQ(messages[call_at + 1].value("role", ""), "tool");
    EXPECT_EQ(messages[call_at + 1].value("tool_call_id", ""), "call-7");
    EXPECT_NE(messages[call_at + 1].dump().find("[Tool result unavailable]"), std::string::npos);
    // The new prompt follows the repaired exchange (only the first
    // request's reminders come after it).
    std::size_t prompt_at = messages.size();
    for (std::size_t i = 0; i < messages.size(); ++i) {
        // The default is a json value rather than a string because content may be a string, a list
        // or null; dumping it lets one search cover all of these.
        if (messages[i].value("content", json()).dump().find("second question") != std::string::npos) prompt_at = i;
    }
    ASSERT_LT(prompt_at, messages.size()) << last.dump();
    EXPECT_GT(prompt_at, call_at + 1);
    for (std::size_t i = prompt_at + 1; i < messages.size(); ++i) {
        EXPECT_TRUE(messages[i].value("content", std::string()).starts_with("<system-reminder>")) << i;
    }

    ASSERT_TRUE(orvo.stop());
    auto store = db::open_store((orvo.home() / "data" / "orvo.db").string());
    ASSERT_TRUE(store);
    auto m = db::get_memory(**store, memory_id);
    ASSERT_TRUE(m && *m);
    // The memory was stored between the two chats, so only the second run can have shown it, and
    // the count must be exactly one.
    EXPECT_EQ((*m)->access_count, 1);
}

}  // namespace
}  // namespace orvo::server::test
