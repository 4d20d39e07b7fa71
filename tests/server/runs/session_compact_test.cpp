// Compaction of a session on request: the task over a real migrated SQLite
// file with a scripted model provider, its one hub event per run, and the
// "session_compact" frame through a real /ws socket on a loopback port.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/runner.h"
#include "agent/sessions/session_manager.h"
#include "db/chat_queries.h"
#include "db/session_queries.h"
#include "db/store.h"
#include "net/http_server.h"
#include "server/chat/session_compact.h"
#include "server/router.h"
#include "server/router_parts.h"
#include "server/runs/event_hub.h"
#include "server/runs/run_registry.h"
#include "server/socket/socket_presence.h"
#include "server/state_parts.h"
#include "socket_app_fixture.h"
#include "support/fake_provider.h"
#include "support/frame_schema.h"
#include "support/ws_test_client.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

using ScriptProvider = agent::test::ScriptedProvider;

// Compacts a stored conversation with a scripted model and checks the three places where the
// outcome shows: the chat rows, the session row and the published event. CompactEnv seeds a
// session, runs the task and returns the event's data, while text_answer builds the scripted
// replies. A test pushes its script and puts the provider in place before it starts the task.
// Success replaces the chat by one summary message and clears the session's counters; the failure
// tests check that the chat and the stored summary stay as they were. The last test starts the
// task with a frame and reads the event from two sockets.
agent::test::Script text_answer(std::vector<std::string> deltas) {
    agent::test::Script a;
    for (auto& d : deltas) a.events.push_back(ai::StreamEvent::text_delta(std::move(d)));
    a.events.push_back(ai::StreamEvent::done("end_turn"));
    return a;
}

const std::string key = "agent:a1:web";

// One migrated database, a runner over it and the hub; the provider list
// starts empty.
struct CompactEnv : SocketApp {
    // The provider exists from the start but is unknown to the state until this call; a test that
    // leaves it out gets the "no AI provider available" error.
    void use_provider() { state.providers()->replace({provider_}); }

    // A session under `key` with `n` stored messages (a tool exchange among
    // them) and every counter the compaction resets set.
    std::string seed(int n) {
        auto session = sessions->get_or_create(key, "");
        EXPECT_TRUE(session) << session.error().to_string();
        const std::string calls = R"([{"id":"c1","name":"read_file","input":{"path":"notes.md"}}])";
        const std::string results = R"([{"tool_call_id":"c1","content":"draft text","is_error":false}])";
        // With n = 4 the rows are a user message, an assistant message with call c1, the tool row
        // answering c1 and an assistant message. The loop index decides role and content, so the
        // exchange is complete only from n = 3 upwards.
        for (int i = 0; i < n; ++i) {
            std::optional<std::string> tc;
            std::optional<std::string> tr;
            std::string role = i % 2 == 0 ? "user" : "assistant";
            std::string content = "turn " + std::to_string(i);
            if (i == 1) tc = calls;
            if (i == 2) {
                role = "tool";
                // A tool row carries its output in the results column, so its text stays empty.
                content.clear();
                tr = results;
            }
            auto m = sessions->append_message(session->id, role, content, tc, tr, std::nullopt);
            EXPECT_TRUE(m) << m.error().to_string();
        }
        // Written directly with SQL so that each column holds a value that differs from its reset
        // state; otherwise a reset that did nothing could go unnoticed.
        sql("UPDATE sessions SET summary = 'old digest', active_task = 'ship the page', token_count = 900, "
            "last_summarized_count = 3, work_tasks = '[\"a\"]', last_compacted_at = 1700000000 WHERE id = '" +
            session->id + "'");
        return session->id;
    }


    std::vector<db::ChatMessage> chat(const std::string& session_id) {
        // Messages are stored under a chat id, not under the session id, so the id is resolved
        // first. A failed read is reported and gives an empty list.
        auto rows = db::get_chat_messages(*store, sessions->resolve_chat_id(session_id));
        EXPECT_TRUE(rows) << rows.error().to_string();
        return rows ? *rows : std::vector<db::ChatMessage>{};
    }

    db::Session row(const std::string& session_id) {
        auto s = db::get_session(*store, session_id);
        // The outer value says whether the query worked and the inner one whether the row exists.
        // If either is missing, the failure is recorded and an empty session is returned instead
        // of dereferencing nothing.
        EXPECT_TRUE(s && *s);
        return s && *s ? **s : db::Session{};
    }

    // Runs the task and gives the data of the one event it published.
    json compact(const std::string& session_key, CompactRequest from = CompactRequest::frame) {
        // Subscribing comes before the task starts; an event published before the subscription
        // would be missed and the wait below would run out.
        auto rx = state.hub()->subscribe();
        compact_session_task(session_key, state.compact_parts(), from);
        auto item = rx.recv_for(20s);
        if (!std::holds_alternative<HubEventPtr>(item)) {
            ADD_FAILURE() << "no event";
            return json::object();
        }
        auto ev = std::get<HubEventPtr>(item);
        EXPECT_EQ(ev->type, "session_compact");
        std::vector<HubEventPtr> more;
        // Takes whatever else is already queued, without waiting, to catch a second event for the
        // same run.
        rx.try_take(more, 10);
        EXPECT_TRUE(more.empty()) << "more than one event";
        // Success and failure events alike pass through this check against the frame's schema,
        // since the tests that call compact go through here.
        EXPECT_EQ(orvo::test::frame_issues(ev->type, *ev->data), "") << (*ev->data).dump();
        return ev->data;
    }

    std::shared_ptr<ScriptProvider> provider_ = std::make_shared<ScriptProvider>();
};

// Each test of this fixture gets its own environment. The failure table uses CompactEnv directly
// instead, because it needs a new one for each row.
class SessionCompactTest : public ::testing::Test, protected CompactEnv {};

TEST_F(SessionCompactTest, ReplacesTheChatBySummaryAndResetsCounters) {
    auto id = seed(4);
    use_provider();
    // The summary arrives in two pieces that are joined as they are: 8 characters with the line
    // break and 13 more give the length 21 in the event. The heading put before the stored text
    // isn't counted.
    provider_->push(text_answer({"## Goal\n", "ship the page"}));

    auto ev = compact(key);
    // Comparing the dumped text also fixes the order of the members, which a comparison of json
    // values would ignore.
    EXPECT_EQ(ev.dump(), R"({"session_id":"agent:a1:web","success":true,"summary_length":21})");

    auto messages = chat(id);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].role, "assistant");
    EXPECT_EQ(messages[0].content, "**Conversation Summary**\n\n## Goal\nship the page");
    EXPECT_EQ(messages[0].metadata, std::nullopt);
    EXPECT_EQ(messages[0].tool_calls, std::nullopt);
    EXPECT_EQ(messages[0].tool_results, std::nullopt);

    auto s = row(id);
    // The count goes to 0 even though the chat now holds one message: the summary row isn't
    // counted.
    EXPECT_EQ(s.message_count, 0);
    EXPECT_EQ(s.token_count, 0);
    EXPECT_EQ(s.last_summarized_count, 0);
    EXPECT_EQ(s.summary, std::nullopt);
    EXPECT_EQ(s.active_task, std::nullopt);
    EXPECT_EQ(s.work_tasks, std::nullopt);
    // The seeded time is cleared too; the column is empty after a compaction and doesn't record
    // when it ran.
    EXPECT_EQ(s.last_compacted_at, std::nullopt);

    // The model saw the previous summary, the objective and the transcript.
    auto requests = provider_->requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& text = requests[0].messages.at(0).content;
    // The call follows its assistant message as a line of its own. Only the start of each tool
    // line is checked, so the formatting of calls and results is left open here.
    EXPECT_TRUE(text.starts_with("## Previous Summary Snapshot\nold digest\n\n## Active Objective\nship the page\n\n"
                                 "## Conversation Transcript to Summarize\n[user]: turn 0\n[assistant]: turn 1\n"
                                 "[assistant tool_calls]: "))
        << text;
    EXPECT_NE(text.find("[tool tool_result]: "), std::string::npos) << text;
}

TEST_F(SessionCompactTest, LaterCompactionTakesTheStoredSummaryAsSnapshot) {
    auto id = seed(4);
    use_provider();
    provider_->push(text_answer({"first checkpoint"}));
    ASSERT_EQ(compact(key).value("success", false), true);
    // Three messages and the stored summary make four rows, enough to compact again; three rows
    // are refused as too short in the failure table.
    for (const char* t : {"more work", "done more", "and again"}) {
        ASSERT_TRUE(sessions->append_message(id, "user", t, std::nullopt, std::nullopt, std::nullopt));
    }
    provider_->push(text_answer({"second checkpoint"}));
    ASSERT_EQ(compact(key).value("success", false), true);

    auto requests = provider_->requests();
    ASSERT_EQ(requests.size(), 2u);
    // The summary column was emptied by the first compaction, so the snapshot comes from the
    // summary message in the chat, heading included, and that message isn't repeated in the
    // transcript. There is no objective section because the active task was cleared as well.
    EXPECT_EQ(requests[1].messages.at(0).content,
              "## Previous Summary Snapshot\n**Conversation Summary**\n\nfirst checkpoint\n\n"
              "## Conversation Transcript to Summarize\n[user]: more work\n[user]: done more\n[user]: and again\n");
    auto messages = chat(id);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].content, "**Conversation Summary**\n\nsecond checkpoint");
}

// Each row names how many messages to seed, whether a provider is available, what it answers and
// the error text expected in the event.
TEST(SessionCompactFailures, PublishTheirTextAndChangeNothing) {
    struct Case {
        std::string name;
        int messages;  // 0: no session at all
        bool provider;
        std::optional<agent::test::Script> answer;
        std::string error;
        // The origin of the request matters for an empty answer: a frame reports an LLM error, a
        // command reports "empty summary generated". The refused stream and the short chat read
        // the same for both.
        CompactRequest from = CompactRequest::frame;
    };
    agent::test::Script refused;
    refused.error = ai::ProviderError::api("", "upstream down", false);
    agent::test::Script thinking_only;
    // This stream ends normally but holds only thinking, which doesn't count as summary text, so
    // the answer is treated as empty.
    thinking_only.events = {ai::StreamEvent::thinking_delta("hmm"), ai::StreamEvent::done("end_turn")};
    std::vector<Case> cases{
        {"unknown_session", 0, true, text_answer({"x"}), "session not found"},
        {"three_messages", 3, true, text_answer({"x"}), "conversation too short to compact"},
        {"no_provider", 4, false, std::nullopt, "no AI provider available"},
        {"stream_refused", 4, true, refused, "LLM error: compaction stream: upstream down"},
        {"empty_answer", 4, true, thinking_only, "LLM error: compaction: empty response from provider"},
        {"empty_answer_command", 4, true, thinking_only, "empty summary generated", CompactRequest::command},
        {"refused_command", 4, true, refused, "LLM error: compaction stream: upstream down", CompactRequest::command},
        {"short_command", 3, true, text_answer({"x"}), "conversation too short to compact", CompactRequest::command},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new database and provider for each row, so a script that wasn't consumed, as in the
        // too-short case, can't leak into the next one.
        CompactEnv env;
        std::string id;
        if (c.messages > 0) id = env.seed(c.messages);
        if (c.provider) env.use_provider();
        if (c.answer) env.provider_->push(*c.answer);
        // Taken before the task runs; the comparison afterwards covers whole messages and not only
        // their number.
        auto before = id.empty() ? std::vector<db::ChatMessage>{} : env.chat(id);

        auto ev = env.compact(key, c.from);
        EXPECT_EQ(ev, (json{{"session_id", key}, {"success", false}, {"error", c.error}}));
        // Position 1 is right behind the opening brace: "error" sorts before "session_id" and
        // "success", so it has to come first.
        EXPECT_EQ(ev.dump().find("\"error\""), 1u) << "members in key order";
        if (!id.empty()) {
            EXPECT_EQ(env.chat(id), before);
            auto s = env.row(id);
            EXPECT_EQ(s.summary, "old digest");
            EXPECT_EQ(s.active_task, "ship the page");
            // The count kept by the session equals the number of seeded messages, so a failure has
            // neither reset nor changed it.
            EXPECT_EQ(s.message_count, c.messages);
        }
    }
}

TEST_F(SessionCompactTest, FailedReplacementLeavesTheChatAsItWas) {
    auto id = seed(5);
    use_provider();
    provider_->push(text_answer({"checkpoint"}));
    // The summary's insert fails after the delete ran inside the transaction.
    sql("CREATE TRIGGER refuse_summary BEFORE INSERT ON chat_messages "
        "WHEN NEW.content LIKE '**Conversation Summary**%' BEGIN SELECT RAISE(ABORT, 'summary refused'); END");
    // Read after the trigger is in place; the trigger acts only on inserts that begin with the
    // summary heading, so the seeded rows are not affected.
    auto before = chat(id);
    ASSERT_EQ(before.size(), 5u);

    auto ev = compact(key);
    // The event carries the database's own message, wrapped in the text of the core error and a
    // prefix that names the failed step.
    EXPECT_EQ(ev, (json{{"session_id", key},
                        {"success", false},
                        {"error", "failed to save summary: " + types::CoreError::database("summary refused").to_string()}}));
    // The delete had already run when the insert was refused, so finding the same five messages
    // shows that the transaction was rolled back as a whole.
    EXPECT_EQ(chat(id), before);
    auto s = row(id);
    EXPECT_EQ(s.summary, "old digest");
    EXPECT_EQ(s.message_count, 5);
}

TEST_F(SessionCompactTest, MessageStoredWhileTheModelWritesIsNotLost) {
    auto id = seed(4);
    use_provider();
    auto answer = text_answer({"checkpoint"});
    // The hook runs while the provider is answering, that is after the transcript was sent and
    // before the chat is replaced. It captures by reference, so the id and the session manager
    // must outlive the compaction, which they do here.
    answer.while_answering = [&] {
        ASSERT_TRUE(sessions->append_message(id, "user", "sent meanwhile", std::nullopt, std::nullopt, std::nullopt));
    };
    provider_->push(std::move(answer));

    auto ev = compact(key);
    // The summary can't cover a message that came after the transcript was read. The replacement
    // is therefore refused with a validation error instead of deleting that message along with the
    // rest.
    EXPECT_EQ(ev, (json{{"session_id", key},
                        {"success", false},
                        {"error", "failed to save summary: " +
                                      types::CoreError::validation("conversation changed during compaction").to_string()}}));
    auto messages = chat(id);
    // The four seeded messages and the new one, with the new one last.
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages.back().content, "sent meanwhile");
    EXPECT_EQ(row(id).summary, "old digest");

    // Asked again, it summarises the whole conversation.
    provider_->push(text_answer({"checkpoint"}));
    // The second attempt succeeds because nothing changes while the model answers; its request
    // includes the late message, and the five rows become one.
    EXPECT_EQ(compact(key).value("success", false), true);
    EXPECT_NE(provider_->requests().back().messages.at(0).content.find("[user]: sent meanwhile\n"), std::string::npos);
    EXPECT_EQ(chat(id).size(), 1u);
}

// ---- the frame through a real socket ----

TEST_F(SessionCompactTest, FrameStartsTheTaskAndEveryClientHearsIt) {
    auto id = seed(4);
    use_provider();
    // Scripted before the server starts, because the frame sent below sets off the task and the
    // answer must be ready by then.
    provider_->push(text_answer({"socket checkpoint"}));

    serve();

    // The next "session_compact" frame a client receives.
    auto next_compact = [](orvo::test::WsTestClient& c) {
        // Other frames may arrive in between, so up to 50 are read and those of another type are
        // skipped. Text that isn't JSON is parsed without throwing and fails the object check, so
        // it is skipped too.
        for (int i = 0; i < 50; ++i) {
            auto t = c.next_text(20s);
            if (!t) break;
            auto f = json::parse(*t, nullptr, false);
            if (f.is_object() && f.value("type", "") == "session_compact") return f;
        }
        ADD_FAILURE() << "no session_compact frame";
        return json::object();
    };
    // Both clients connect before the frame is sent, so the second one is already listening when
    // the event goes out.
    auto a = client();
    auto b = client();

    a->send(R"({"type":"session_compact","data":{"session_id":"agent:a1:web"}})");
    // "socket checkpoint" has 17 characters, again without the heading. The session id in the
    // event is the key the client sent, not the id of the database row.
    auto expected = json{{"type", "session_compact"},
                         {"data", {{"session_id", key}, {"success", true}, {"summary_length", 17}}}};
    EXPECT_EQ(next_compact(*a), expected);
    EXPECT_EQ(next_compact(*b), expected);
    // The chat can be read at once: the event reporting success has already arrived, and it is
    // published after the replacement.
    auto messages = chat(id);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].content, "**Conversation Summary**\n\nsocket checkpoint");

    // Without a session id the key is "default", which names no session here.
    a->send(R"({"type":"session_compact"})");
    // The frame without data is still answered, with the key it fell back to and an error, so a
    // client isn't left waiting.
    EXPECT_EQ(next_compact(*a), (json{{"type", "session_compact"},
                                      {"data", {{"session_id", "default"}, {"success", false},
                                                {"error", "session not found"}}}}));
}

}  // namespace
}  // namespace orvo::server::test
