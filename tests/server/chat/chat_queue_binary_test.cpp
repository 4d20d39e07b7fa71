// The real program ended right after it acknowledged a burst of chats, most
// of them still waiting for their turn, killed (SIGKILL) or told to quit
// (SIGTERM): after a restart every acknowledged message is in its
// conversation, once, in the order sent; after the kill every one of those
// conversations is marked as not answered.
#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/sessions/session_manager.h"
#include "db/chat_queries.h"
#include "db/store.h"
#include "server/startup/recovery.h"
#include "support/fake_http_server.h"
#include "support/orvo_process.h"
#include "support/program_provider.h"
#include "support/ws_session.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// An OpenAI-compatible service whose answers start and then never end while
// the program lives.
orvo::test::ScriptedResponse endless_answer(const orvo::test::RecordedRequest& req) {
    if (req.method != "POST" || req.target != "/v1/chat/completions") {
        return orvo::test::ScriptedResponse::text(404, R"({"error":{"message":"no such route"}})",
                                                  "application/json");
    }
    auto delta = json{{"choices", json::array({json{{"index", 0}, {"delta", {{"content", "Working"}}}}})}}.dump();
    auto r = orvo::test::ScriptedResponse::split_at("data: " + delta + "\n\n", {});
    r.chunks.push_back({"data: [DONE]\n\n", 600s});
    return r;
}

void burst_then_end(bool kill) {
    orvo::test::FakeHttpServer vendor;
    vendor.set_handler(endless_answer);
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    auto created = orvo::test::add_compatible_provider(orvo, vendor.url("/v1"), "sk-queue-test");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 200) << created->body;

    orvo::test::WsSession ws(orvo.port());
    ASSERT_TRUE(ws.ok()) << ws.failure();

    // Eight at once: four in one conversation, one each in four others. Two
    // runs of the main bot go at a time, so six wait.
    std::map<std::string, std::vector<std::string>> sent;
    for (int i = 0; i < 8; ++i) {
        std::string session = i < 4 ? "burst-main" : "burst-" + std::to_string(i);
        std::string prompt = "message " + std::to_string(i) + " for " + session;
        sent[session].push_back(prompt);
        ws.send(json{{"type", "chat"},
                     {"message_id", "m" + std::to_string(i)},
                     {"data", {{"prompt", prompt}, {"session_id", session}}}}
                    .dump());
    }
    int acks = 0;
    while (acks < 8) {
        auto t = ws.next_text(60s);
        ASSERT_TRUE(t) << "acknowledged " << acks << " of 8\n" << orvo.output();
        acks += json::parse(*t).value("type", "") == "chat_ack";
    }
    if (kill) {
        ASSERT_EQ(::kill(orvo.pid(), SIGKILL), 0);
    }
    ws.close();

    ASSERT_TRUE(orvo.restart()) << orvo.error();
    EXPECT_NE(orvo.output().find("restart recovery: noted interrupted chats"), std::string::npos) << orvo.output();
    ASSERT_TRUE(orvo.stop());

    auto store = db::open_store((orvo.home() / "data" / "orvo.db").string());
    ASSERT_TRUE(store) << store.error().to_string();
    agent::SessionManager sessions(agent::sqlite_session_store(*store));
    std::size_t found = 0;
    for (const auto& [session, prompts] : sent) {
        auto id = sessions.session_id_for_key(session);
        ASSERT_TRUE(id) << session << ": " << id.error().to_string();
        auto messages = db::get_chat_messages(**store, sessions.resolve_chat_id(*id));
        ASSERT_TRUE(messages) << messages.error().to_string();
        std::vector<std::string> users;
        for (const auto& m : *messages) {
            if (m.role == "user") users.push_back(m.content);
        }
        EXPECT_EQ(users, prompts) << session;
        found += users.size();
        if (!kill) continue;  // a run stopped by the quit may have stored what it had written
        ASSERT_FALSE(messages->empty());
        EXPECT_EQ(messages->back().role, "assistant") << session;
        EXPECT_EQ(messages->back().content, kInterruptedChatNote) << session;
    }
    EXPECT_EQ(found, 8u);
}

TEST(ChatQueueProgram, EveryAcknowledgedChatSurvivesAKill) { burst_then_end(true); }

TEST(ChatQueueProgram, EveryAcknowledgedChatSurvivesAQuit) { burst_then_end(false); }

}  // namespace
}  // namespace orvo::server::test
