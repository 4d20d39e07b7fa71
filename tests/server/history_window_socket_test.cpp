// The history window over a real /ws socket: a session with 100 older rows
// in a migrated SQLite file, chat frames answered by a scripted provider,
// and the background checkpoint answered by its own script (told apart by
// its instruction).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/compaction/background_compaction.h"
#include "agent/compaction/compaction_summary.h"
#include "db/chat_queries.h"
#include "db/session_queries.h"
#include "socket_app_fixture.h"
#include "support/env_guard.h"
#include "support/fake_provider.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view checkpoint_instruction = "You are a conversation compaction engine.";

// Sends checkpoint requests to one script and every other request to another.
class RoutingProvider final : public ai::Provider {
public:
    std::string id() const override { return "scripted"; }
    std::string name() const override { return "scripted"; }
    bool handles_tools() const override { return false; }
    bool accepts_tool_result_images() const override { return false; }
    bool supports_images() const override { return false; }
    ai::StreamResult stream(const ai::ChatRequest& request) override {
        return request.system.starts_with(checkpoint_instruction) ? checkpoints.stream(request) : turns.stream(request);
    }
    agent::test::ScriptedProvider turns;
    agent::test::ScriptedProvider checkpoints;
};

agent::test::Script answer(std::string text) {
    agent::test::Script s;
    s.events = {ai::StreamEvent::text_delta(std::move(text)), ai::StreamEvent::done("end_turn")};
    return s;
}

struct WindowServer : SocketApp {
    WindowServer() : SocketApp({.main_lane = true, .backoff_base = std::chrono::milliseconds(1)}) {
        // The side-call route is read from models.yaml of the test's own data directory.
        env.set("ORVO_HOME", (dir.path() / "home").string());
        state.providers()->replace({provider});
        serve();
    }

    void chat(orvo::test::WsTestClient& c, const std::string& prompt) {
        c.send(json{{"type", "chat"}, {"data", {{"prompt", prompt}, {"session_id", key}}}}.dump());
        frames_until(c, [](const json& f) { return is_type(f, "chat_complete"); });
    }

    std::string session_id() {
        auto id = sessions->session_id_for_key(key);
        EXPECT_TRUE(id) << id.error().to_string();
        return id ? *id : "";
    }

    db::Session row() {
        auto s = db::get_session(*store, session_id());
        EXPECT_TRUE(s && *s);
        return s && *s ? **s : db::Session{};
    }

    // 100 rows older than every run, before the first exchange: per group
    // of four an assistant with a tool call, its result, an answer and a
    // user request; row 22 is a call, so a cut before row 23 moves to 22.
    void seed_old_rows() {
        const std::string chat_id = sessions->resolve_chat_id(session_id());
        const std::int64_t base = 1'700'000'000;
        for (int i = 0; i < 100; ++i) {
            std::string role = "user";
            std::string content = "request " + std::to_string(i);
            std::string calls = "NULL";
            std::string results = "NULL";
            switch ((i + 2) % 4) {
                case 0:
                    role = "assistant";
                    content = "looking " + std::to_string(i);
                    calls = R"('[{"id":"c)" + std::to_string(i) + R"(","name":"web","input":{"action":"fetch"}}]')";
                    break;
                case 1:
                    role = "tool";
                    content = "page " + std::to_string(i);
                    results =
                        R"('[{"tool_call_id":"c)" + std::to_string(i - 1) + R"(","content":"page","is_error":false}]')";
                    break;
                case 2:
                    role = "assistant";
                    content = "answer " + std::to_string(i);
                    break;
            }
            sql("INSERT INTO chat_messages (id, chat_id, role, content, tool_calls, tool_results, created_at) "
                "VALUES ('seed-" +
                std::to_string(i) + "', '" + chat_id + "', '" + role + "', '" + content + "', " + calls + ", " +
                results + ", " + std::to_string(base + i) + ")");
        }
    }

    std::vector<db::ChatMessage> stored() {
        auto rows = db::get_chat_messages(*store, sessions->resolve_chat_id(session_id()));
        EXPECT_TRUE(rows);
        return rows ? *rows : std::vector<db::ChatMessage>{};
    }

    // The session summary once it reads `text`; what it reads at the bound.
    std::string summary_once(const std::string& text) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        std::string now;
        do {
            now = row().summary.value_or("");
            if (now == text) return now;
            std::this_thread::yield();
        } while (std::chrono::steady_clock::now() < until);
        return now;
    }

    orvo::test::EnvGuard env;
    const std::string key = "win-1";
    std::shared_ptr<RoutingProvider> provider = std::make_shared<RoutingProvider>();
};

TEST(HistoryWindowSocket, SendsTheNewestEightyAndCheckpointsDroppedMessagesOnce) {
    WindowServer srv;
    auto c = srv.client();
    srv.provider->turns.push(answer("hello"));
    srv.chat(*c, "first");
    srv.seed_old_rows();

    // The checkpoint waits until the digest has been looked at.
    core::CancellationToken gate;
    auto held = answer("## Goal\nkeep fetching pages");
    held.while_answering = [gate] { gate.wait(); };
    srv.provider->checkpoints.push(std::move(held));
    srv.provider->turns.push(answer("second answer"));
    srv.chat(*c, "second");

    // 100 seeded + first exchange + "second": 103 messages; the cut after
    // 80 would start the kept part with the tool result of row 23, so it
    // moves to the call at row 22.
    auto turns = srv.provider->turns.requests();
    ASSERT_EQ(turns.size(), 2u);
    const auto& sent = turns[1].messages;
    // The kept history, then the first request's time reminder.
    ASSERT_EQ(sent.size(), 82u);
    EXPECT_EQ(sent.front().role, "assistant");
    EXPECT_EQ(sent.front().content, "looking 22");
    EXPECT_EQ(sent[80].content, "second");
    EXPECT_TRUE(sent.back().content.starts_with("<system-reminder>\nMessage sent at ")) << sent.back().content;
    EXPECT_EQ(srv.stored().size(), 104u);  // nothing deleted

    const std::string digest =
        "User requests: request 1; request 5; request 9; request 13; request 17; request 21\n"
        "Tools used: web";
    EXPECT_EQ(srv.row().summary, digest);
    EXPECT_EQ(srv.row().last_summarized_count, 22);
    EXPECT_EQ(srv.row().compaction_count, 1);
    gate.cancel();
    EXPECT_EQ(srv.summary_once("## Goal\nkeep fetching pages"), "## Goal\nkeep fetching pages");

    auto checkpoints = srv.provider->checkpoints.requests();
    ASSERT_EQ(checkpoints.size(), 1u);
    const auto& first = checkpoints[0];
    EXPECT_EQ(first.system, agent::compaction_system_prompt());
    EXPECT_EQ(first.max_tokens, 8192);
    EXPECT_EQ(first.temperature, 0);
    EXPECT_FALSE(first.enable_thinking);
    const auto& text = first.messages.at(0).content;
    EXPECT_TRUE(text.starts_with("## Conversation Transcript to Summarize\n[assistant]: answer 0\n[user]: request 1\n"))
        << text;
    EXPECT_NE(text.find("[user]: request 21\n"), std::string::npos);
    EXPECT_EQ(text.find("looking 22"), std::string::npos);

    // The next turn (105 messages) keeps the newest 80 and drops rows 22 to
    // 24 as well: only those reach the second checkpoint, folded into the
    // first.
    srv.provider->checkpoints.push(answer("## Goal\nstill fetching"));
    srv.provider->turns.push(answer("third answer"));
    srv.chat(*c, "third");
    EXPECT_EQ(srv.summary_once("## Goal\nstill fetching"), "## Goal\nstill fetching");
    checkpoints = srv.provider->checkpoints.requests();
    ASSERT_EQ(checkpoints.size(), 2u);
    const auto& again = checkpoints[1].messages.at(0).content;
    EXPECT_TRUE(again.starts_with("## Previous Summary Snapshot\n## Goal\nkeep fetching pages")) << again;
    EXPECT_NE(again.find("[assistant]: looking 22\n"), std::string::npos);
    EXPECT_EQ(again.find("request 21"), std::string::npos);
    EXPECT_EQ(srv.row().last_summarized_count, 25);
    EXPECT_EQ(srv.row().compaction_count, 2);
    EXPECT_EQ(srv.provider->turns.requests()[2].messages.size(), 81u);  // 80 kept, the time reminder
    EXPECT_NE(again.find("[assistant]: answer 24\n"), std::string::npos);
}

TEST(HistoryWindowSocket, ALateCheckpointNeverLandsOnAClearedConversation) {
    WindowServer srv;
    auto c = srv.client();
    srv.provider->turns.push(answer("hello"));
    srv.chat(*c, "first");
    srv.seed_old_rows();
    core::CancellationToken gate;
    auto held = answer("## Goal\nold work");
    held.while_answering = [gate] { gate.wait(); };
    srv.provider->checkpoints.push(std::move(held));
    srv.provider->turns.push(answer("second answer"));
    srv.chat(*c, "second");
    ASSERT_EQ(srv.row().last_summarized_count, 22);

    // "/clear" empties the chat and its bookkeeping while the model writes.
    c->send(json{{"type", "chat"}, {"data", {{"prompt", "/clear"}, {"session_id", srv.key}}}}.dump());
    frames_until(*c, [](const json& f) { return is_type(f, "chat_complete"); });
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (srv.row().last_summarized_count != 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_EQ(srv.row().last_summarized_count, 0);
    gate.cancel();
    while (srv.provider->checkpoints.calls() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    // Wait for the checkpoint task to end: it frees the session's slot.
    while (agent::background_compaction_running(srv.session_id()) && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(agent::background_compaction_running(srv.session_id()));
    EXPECT_EQ(srv.row().summary, std::nullopt);
}

TEST(HistoryWindowSocket, AHungCheckpointEndsAtItsLimitFreesItsPermitAndStoresNothing) {
    WindowServer srv;
    auto c = srv.client();
    srv.provider->turns.push(answer("hello"));
    srv.chat(*c, "first");
    srv.sql("UPDATE sessions SET summary = 'digest', last_summarized_count = 4 WHERE id = '" + srv.session_id() + "'");

    auto hung = std::make_shared<agent::test::ScriptedProvider>();
    agent::test::Script s;
    s.events = {ai::StreamEvent::text_delta("partial")};
    s.hold_open = true;
    hung->push(std::move(s));
    auto concurrency = std::make_shared<agent::concurrency::ConcurrencyController>(2);
    const auto free_before = concurrency->llm_available();

    agent::CheckpointJob job;
    job.dropped = srv.stored();
    job.session_id = srv.session_id();
    job.chat_id = srv.sessions->resolve_chat_id(job.session_id);
    job.mark = 4;
    job.provider = hung;
    job.call.limit = 200ms;
    job.sessions = srv.sessions;
    job.concurrency = concurrency;
    EXPECT_FALSE(agent::run_background_compaction(std::move(job)));
    EXPECT_EQ(hung->calls(), 1u);
    EXPECT_EQ(concurrency->llm_available(), free_before);
    EXPECT_EQ(srv.row().summary, "digest");
}

// What the requests show of the compaction: each turn's system text holds
// the session summary under the checkpoint heading, first the digest of the
// dropped rows, then the model's checkpoint with the next drop folded in.
TEST(HistoryWindowSocket, TheNextTurnShowsTheCheckpointUnderItsHeading) {
    WindowServer srv;
    auto c = srv.client();
    srv.provider->turns.push(answer("hello"));
    srv.chat(*c, "first");
    // Before any drop there is no checkpoint section.
    const std::string head = "\n\n---\n[CONTEXT COMPACTION \xE2\x80\x94 REFERENCE ONLY]\n";
    ASSERT_EQ(srv.provider->turns.requests().size(), 1u);
    EXPECT_EQ(srv.provider->turns.requests()[0].system.find(head), std::string::npos);

    srv.seed_old_rows();
    srv.provider->checkpoints.push(answer("## Goal\nkeep fetching pages"));
    srv.provider->turns.push(answer("second answer"));
    srv.chat(*c, "second");
    ASSERT_EQ(srv.summary_once("## Goal\nkeep fetching pages"), "## Goal\nkeep fetching pages");

    core::CancellationToken gate;
    auto held = answer("## Goal\nstill fetching");
    held.while_answering = [gate] { gate.wait(); };
    srv.provider->checkpoints.push(std::move(held));
    srv.provider->turns.push(answer("third answer"));
    srv.chat(*c, "third");
    const auto turns = srv.provider->turns.requests();
    ASSERT_EQ(turns.size(), 3u);

    const std::string digest =
        "User requests: request 1; request 5; request 9; request 13; request 17; request 21\n"
        "Tools used: web";
    const std::string& second = turns[1].system;
    const auto at = second.find(head);
    ASSERT_NE(at, std::string::npos) << second;
    EXPECT_EQ(second.find(head, at + 1), std::string::npos);
    EXPECT_NE(second.find("Respond ONLY to the latest user message that appears AFTER this summary.\n\n" + digest, at),
              std::string::npos)
        << second.substr(at);

    // The model's checkpoint replaced the digest; the rows the third turn
    // dropped are folded in after it until their own checkpoint lands.
    const std::string& third = turns[2].system;
    const auto at3 = third.find(head);
    ASSERT_NE(at3, std::string::npos) << third;
    EXPECT_NE(third.find("AFTER this summary.\n\n## Goal\nkeep fetching pages\n\n", at3), std::string::npos)
        << third.substr(at3);
    EXPECT_EQ(third.find("request 13"), std::string::npos);
    gate.cancel();
    EXPECT_EQ(srv.summary_once("## Goal\nstill fetching"), "## Goal\nstill fetching");
}

}  // namespace
}  // namespace orvo::server::test
