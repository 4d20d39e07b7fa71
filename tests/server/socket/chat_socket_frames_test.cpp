// The interface socket's answer, presence, session and surface frames, over
// a real WebSocket to a real server on a loopback port, with a migrated
// SQLite file behind it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/approvals/approval_wait.h"
#include "agent/approvals/plan_approval.h"
#include "agent/runner.h"
#include "agent/sessions/session_manager.h"
#include "core/oneshot.h"
#include "db/chat_queries.h"
#include "db/integration_queries.h"
#include "db/session_queries.h"
#include "db/store.h"
#include "net/http_server.h"
#include "server/router.h"
#include "server/router_parts.h"
#include "server/runs/event_hub.h"
#include "server/runs/run_registry.h"
#include "server/socket/socket_presence.h"
#include "server/socket/socket_sessions.h"
#include "socket_app_fixture.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/raw_ws_client.h"
#include "support/ws_test_client.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Starts a real server for each test, sends it frames as a browser would and checks what they
// change: waiting requests in the state's tables, presence, sessions, documents, and the events
// that come back to the clients. Many frames get no answer, so tests use sync as a barrier: once
// its pong has come, the earlier frames are handled and the state can be looked at. This type
// serves as soon as it is built; a test that must change the state beforehand uses SocketApp
// directly. The small capacities are for the test of a slow client.
struct FrameServer : SocketApp {
    explicit FrameServer(std::size_t hub_capacity = kHubCapacity, std::size_t max_queued_messages = 1024)
        : SocketApp({.hub_capacity = hub_capacity, .max_queued_messages = max_queued_messages}) {
        serve();
    }
};

json next_json(orvo::test::WsTestClient& c) {
    auto t = c.next_text(20s);
    if (!t) {
        // Silence is recorded as a failure and answered with an empty object, so callers go on
        // comparing instead of waiting without end.
        ADD_FAILURE() << "socket fell silent";
        return json::object();
    }
    return json::parse(*t);
}

// Sends a ping and waits for its pong: every frame sent before it has been
// handled, and every hub event they published has been forwarded first.
std::vector<json> sync(orvo::test::WsTestClient& c) {
    c.send(R"({"type":"ping"})");
    std::vector<json> before;
    while (true) {
        auto f = next_json(c);
        // The empty object is what next_json gives for a silent socket; without this check the
        // loop would wait another 20 s at each turn and never end.
        if (f.empty() || f.value("type", "") == "pong") return before;
        before.push_back(std::move(f));
    }
}

// Parks a waiting request under `id` in the table, as a run does.
core::OneshotReceiver<std::string> park(ApprovalTable& table, const std::string& id) {
    // The sending half goes into the table, where the server finds it by the id, and the receiving
    // half goes back to the test.
    auto [tx, rx] = core::oneshot<std::string>();
    // The server's threads use the same table, so it is changed under its lock.
    std::lock_guard lk(table.mu);
    table.value.insert_or_assign(id, std::move(tx));
    return std::move(rx);
}

std::string answer_of(core::OneshotReceiver<std::string>& rx) {
    // The wait is limited to 20 s, and the text given on a timeout is none of the expected
    // answers, so a lost answer shows in the comparison and does not hang the test.
    auto v = rx.recv_for(20s);
    return v ? *v : "<no answer>";
}

// The decision a waiting approval gets; "<no answer>" when none came in 20 s.
std::string answer_of(agent::PendingApprovals::Ticket& ticket) {
    // The ticket waits until an answer or a cancellation comes, so the time limit is built from
    // two tokens: give_up ends the wait after 20 s, and done tells the watchdog that it is no
    // longer needed.
    core::CancellationToken give_up, done;
    std::jthread watchdog([&] {
        // False means that the 20 s passed without done being cancelled.
        if (!done.wait_for(20s)) give_up.cancel();
    });
    auto v = ticket.wait(give_up);
    // The watchdog is joined when the function returns; without this call each quick answer would
    // still take the full 20 s.
    done.cancel();
    // The token decides and not the text, since a wait that was given up returns a value too.
    return give_up.is_cancelled() ? "<no answer>" : v;
}

TEST(ChatSocketFrames, AnswersReachTheWaitingRun) {
    FrameServer srv;
    auto c = srv.client();
    // approval_table picks where the request waits: in the approvals table, which hands out a
    // ticket, or in the table of plain answers, filled by park.
    struct Case {
        std::string type;
        json data;
        bool approval_table;
        std::string expected;
    };
    // Approval needs the boolean true: the string "true" or a missing member counts as a refusal.
    // "always" has weight only together with an approval, so false with always is still "deny". A
    // question takes string values; 42 or no value arrives as an empty string, which still
    // releases the waiting run.
    const std::vector<Case> cases = {
        {"approval_response", {{"approved", true}}, true, "once"},
        {"approval_response", {{"approved", true}, {"always", true}}, true, "always"},
        {"approval_response", {{"approved", false}, {"always", true}}, true, "deny"},
        {"approval_response", json::object(), true, "deny"},
        {"approval_response", {{"approved", "true"}}, true, "deny"},
        {"plan_response", {{"approved", true}}, false, "approved"},
        {"plan_response", {{"approved", "true"}}, false, "rejected"},
        {"plan_response", json::object(), false, "rejected"},
        {"ask_response", {{"value", "blue"}}, false, "blue"},
        {"ask_response", {{"value", 42}}, false, ""},
        {"ask_response", json::object(), false, ""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& tc = cases[i];
        auto data = tc.data;
        if (tc.approval_table) {
            // The ticket makes its own request id, so it is opened first and the id is then copied
            // into the frame.
            auto ticket = srv.state.pending_approvals()->open("run-" + std::to_string(i), "agent:a1:web");
            data["request_id"] = ticket.request_id();
            c->send(json{{"type", tc.type}, {"data", data}}.dump());
            EXPECT_EQ(answer_of(ticket), tc.expected) << tc.type << " " << tc.data.dump();
            continue;
        }
        auto id = "req-" + std::to_string(i);
        // Parked before the frame is sent, since an answer that finds no waiting request is
        // dropped.
        auto rx = park(*srv.state.pending_answers(), id);
        data["request_id"] = id;
        c->send(json{{"type", tc.type}, {"data", data}}.dump());
        EXPECT_EQ(answer_of(rx), tc.expected) << tc.type << " " << tc.data.dump();
    }
    // Nothing is answered on the socket and the tables are empty again.
    EXPECT_TRUE(sync(*c).empty());
    EXPECT_EQ(srv.state.pending_approvals()->size(), 0u);
    EXPECT_TRUE(srv.state.pending_answers()->value.empty());
}

// A plan-mode run waits in the runner's plan table; "plan_response" answers
// it there by its id.
TEST(ChatSocketFrames, PlanAnswerReachesTheWaitingPlan) {
    // The table is in place before the server starts (it serves a copy of
    // the state).
    SocketApp srv;
    srv.state.plan_approvals() = std::make_shared<agent::PendingPlanApprovals>();
    srv.serve();
    auto c = srv.client();
    for (bool approved : {true, false}) {
        auto [tx, rx] = core::oneshot<std::string>();
        const std::string id = approved ? "plan-yes" : "plan-no";
        {
            // From here on the server shares the table, so the entry is added under the table's
            // lock.
            std::lock_guard lk(srv.state.plan_approvals()->mu);
            srv.state.plan_approvals()->waiting.emplace(id, std::move(tx));
        }
        c->send(json{{"type", "plan_response"}, {"data", {{"request_id", id}, {"approved", approved}}}}.dump());
        EXPECT_EQ(answer_of(rx), approved ? "approved" : "rejected");
    }
    // Each answer took its entry out, so neither id is left waiting.
    EXPECT_EQ(srv.state.plan_approvals()->size(), 0u);
}

TEST(ChatSocketFrames, ASecondAnswerOrAnUnknownIdChangesNothing) {
    FrameServer srv;
    auto c = srv.client();
    auto& table = *srv.state.pending_approvals();
    auto first = table.open("run-1", "agent:a1:web");
    // The session is put into the frame only when it is given; an answer without one is matched by
    // its request id alone.
    auto answer = [&](const std::string& id, bool approved, std::optional<std::string> session = std::nullopt) {
        json data = {{"request_id", id}, {"approved", approved}};
        if (session) data["session_id"] = *session;
        c->send(json{{"type", "approval_response"}, {"data", data}}.dump());
    };
    answer(first.request_id(), true);
    EXPECT_EQ(answer_of(first), "once");
    // A second answer to the first request, an unknown id, an answer naming
    // another session and an answer in the question table leave the other
    // request waiting.
    auto other = table.open("run-2", "agent:a2:web");
    // This id was already used up by the first answer, so it must not fall through to the request
    // that is waiting now.
    answer(first.request_id(), false);
    answer("nope", true);
    // The id is right but the session is not: the request was opened for agent:a2:web. This must
    // not count as an approval.
    answer(other.request_id(), true, "agent:a1:web");
    c->send(json{{"type", "ask_response"}, {"data", {{"request_id", other.request_id()}, {"value", "wrong table"}}}}.dump());
    // Ignored frames give no sign of their own, so the pong is awaited before the table is
    // checked.
    EXPECT_TRUE(sync(*c).empty());
    EXPECT_EQ(table.size(), 1u);
    ASSERT_TRUE(table.find(other.request_id()));
    EXPECT_EQ(table.find(other.request_id())->run_id, "run-2");
    // The session it belongs to answers it.
    answer(other.request_id(), true, "agent:a2:web");
    EXPECT_EQ(answer_of(other), "once");
    EXPECT_EQ(table.size(), 0u);
}

TEST(ChatSocketFrames, RequestIntroductionCompletesAsSkippedForEveryClient) {
    FrameServer srv;
    auto a = srv.client();
    auto b = srv.client();
    a->send(R"({"type":"request_introduction","data":{"session_id":"agent:a1:web"}})");
    // Without data there is no session to name, and the event carries an empty string for it.
    a->send(R"({"type":"request_introduction"})");
    // Only the first client asked, but both see both events, in the order of the requests.
    for (auto* c : {a.get(), b.get()}) {
        EXPECT_EQ(next_json(*c), (json{{"type", "chat_complete"}, {"data", {{"session_id", "agent:a1:web"}, {"skipped", true}}}}));
        EXPECT_EQ(next_json(*c), (json{{"type", "chat_complete"}, {"data", {{"session_id", ""}, {"skipped", true}}}}));
    }
}

TEST(ChatSocketFrames, PresenceKeepsTheCurrentAndThePreviousStatus) {
    FrameServer srv;
    auto c = srv.client();
    auto global = std::string(kGlobalPresenceKey);
    // An unknown word, a number and a frame without data: three ways of giving no usable status.
    c->send(R"({"type":"presence","data":{"status":"sleepy"}})");
    c->send(R"({"type":"presence","data":{"status":1}})");
    c->send(R"({"type":"presence"})");
    EXPECT_TRUE(sync(*c).empty());
    EXPECT_FALSE(srv.state.presence()->get(global));  // unknown statuses change nothing

    c->send(R"({"type":"presence","data":{"status":"away"}})");
    // The returned frames are not looked at; the call just makes sure that the presence frame has
    // been handled.
    sync(*c);
    auto r = srv.state.presence()->get(global);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->current, PresenceStatus::Away);
    // Nothing was stored before, so the previous status of a first report is Focused.
    EXPECT_EQ(r->previous, PresenceStatus::Focused);

    c->send(R"({"type":"presence","data":{"status":"focused"}})");
    // Status words are matched in lower case only. Had "Away" been accepted, the current status
    // would now be Away; the frame is ignored, and focused stays current with away before it.
    c->send(R"({"type":"presence","data":{"status":"Away"}})");
    sync(*c);
    r = srv.state.presence()->get(global);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->current, PresenceStatus::Focused);
    EXPECT_EQ(r->previous, PresenceStatus::Away);
}

TEST(ChatSocketFrames, SessionResetWithoutASessionFailsForEveryClient) {
    FrameServer srv;
    auto a = srv.client();
    auto b = srv.client();
    // With neither data nor a session id the reset falls back to the session "default", which does
    // not exist on this server. The failure is an event like a success, so the second client hears
    // of it too.
    a->send(R"({"type":"session_reset"})");
    auto expected = json{{"type", "session_reset"},
                         {"data", {{"session_id", "default"}, {"success", false},
                                   {"error", types::CoreError::not_found().to_string()}}}};
    EXPECT_EQ(next_json(*a), expected);
    EXPECT_EQ(next_json(*b), expected);
}

TEST(ChatSocketFrames, SessionResetMovesTheSessionToANewChat) {
    FrameServer srv;
    auto session = srv.sessions->get_or_create("agent:a1:web", "");
    ASSERT_TRUE(session) << session.error().to_string();
    // Gives the old chat one message, so that the end of the test can tell whether its history was
    // kept.
    ASSERT_TRUE(srv.sessions->append_message(session->id, "user", "before the reset", {}, {}, {}));
    // Remembered before the reset, because afterwards the session leads to the new chat.
    auto old_chat = srv.sessions->resolve_chat_id(session->id);

    auto c = srv.client();
    c->send(R"({"type":"session_reset","data":{"session_id":"agent:a1:web"}})");
    auto ev = next_json(*c);
    ASSERT_EQ(ev["type"], "session_reset") << ev.dump();
    ASSERT_EQ(ev["data"]["success"], true) << ev.dump();
    EXPECT_EQ(ev["data"]["session_id"], "agent:a1:web");
    auto new_chat = ev["data"]["newChatId"].get<std::string>();
    EXPECT_NE(new_chat, old_chat);

    auto row = db::get_session(*srv.store, session->id);
    // The outer check is for the query, the inner one for the row: a session that is not found is
    // not an error of the query.
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->active_chat_id, new_chat);
    // The count starts again with the new chat; an unset count is read as 0.
    EXPECT_EQ((*row)->message_count.value_or(0), 0);
    auto chat = db::get_chat(*srv.store, new_chat);
    ASSERT_TRUE(chat && *chat);
    EXPECT_EQ((*chat)->title, "New Chat");
    // The next message of the session lands in the new chat; the old one keeps its history.
    ASSERT_TRUE(srv.sessions->append_message(session->id, "user", "after the reset", {}, {}, {}));
    auto fresh = db::get_chat_messages(*srv.store, new_chat);
    ASSERT_TRUE(fresh);
    ASSERT_EQ(fresh->size(), 1u);
    EXPECT_EQ(fresh->front().content, "after the reset");
    auto old = db::get_chat_messages(*srv.store, old_chat);
    ASSERT_TRUE(old);
    EXPECT_EQ(old->size(), 1u);
}

// Adds a chat of the session agent:a1:web with one document d1, whose two versions get the numbers
// 1 and 2 in the order of creation. The rows are written after the server has started, through the
// store it works on.
struct DocumentServer : FrameServer {
    DocumentServer() {
        EXPECT_TRUE(db::create_chat(*store, "c1", "agent:a1:web", "Plans", std::nullopt));
        sql("INSERT INTO work_documents (id, chat_id, filename, kind) VALUES ('d1', 'c1', 'report.md', 'document')");
        for (auto url : {"/files/report-v1.md", "/files/report-v2.md"}) {
            EXPECT_TRUE(db::create_work_document_version(*store, {.document_id = "d1", .url = url}));
        }
    }
};

TEST(ChatSocketFrames, RestoreVersionPostsAStoredAssistantMessage) {
    DocumentServer srv;
    auto c = srv.client();
    // Version 2 is the newest already; restoring it still appends a copy, as the checks at the end
    // show.
    c->send(R"({"type":"restore_version","data":{"document_id":"d1","version":2,"agent_id":"a1","session_id":"agent:a1:web"}})");
    auto ev = next_json(*c);
    ASSERT_EQ(ev["type"], "chat_message") << ev.dump();
    const auto& d = ev["data"];
    EXPECT_EQ(d["content"], "Restored report.md to version 2");
    EXPECT_EQ(d["agentId"], "a1");
    EXPECT_EQ(d["session_id"], "agent:a1:web");
    // The artifact names the version that was chosen, 2, and not the number 3 that the appended
    // copy gets.
    auto artifact = json{{"documentId", "d1"}, {"filename", "report.md"}, {"kind", "document"},
                         {"version", 2}, {"url", "/files/report-v2.md"}};
    EXPECT_EQ(d["artifacts"], json::array({artifact}));

    auto stored = db::get_chat_messages(*srv.store, "c1");
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 1u);
    const auto& m = stored->front();
    EXPECT_EQ(m.id, d["id"].get<std::string>());
    EXPECT_EQ(m.role, "assistant");
    EXPECT_EQ(m.content, "Restored report.md to version 2");
    // The stored message keeps the same artifact, so a client that loads the chat later sees what
    // the event showed.
    EXPECT_EQ(json::parse(m.metadata.value_or("null")), (json{{"artifacts", json::array({artifact})}}));
    // The row holds seconds and the event milliseconds: a stored 1700000000 would be sent as
    // 1700000000000.
    EXPECT_EQ(d["createdAt"], m.created_at * 1000);

    // Without a session id the event carries null.
    c->send(R"({"type":"restore_version","data":{"document_id":"d1","version":1}})");
    ev = next_json(*c);
    EXPECT_TRUE(ev["data"]["session_id"].is_null()) << ev.dump();
    // A missing agent is answered differently from a missing session: with an empty string and not
    // null.
    EXPECT_EQ(ev["data"]["agentId"], "");

    // Each restore appended the chosen state as the document's newest
    // version, after the one that was newest then; nothing was rewritten.
    auto second = db::get_work_document_version(*srv.store, "d1", 2);
    auto third = db::get_work_document_version(*srv.store, "d1", 3);
    auto latest = db::get_latest_work_document_version(*srv.store, "d1");
    ASSERT_TRUE(second && *second && third && *third && latest && *latest);
    EXPECT_EQ((*second)->url, "/files/report-v2.md");
    EXPECT_EQ((*third)->url, "/files/report-v2.md");
    EXPECT_EQ((*third)->parent_version_id, (*second)->id);
    EXPECT_EQ((*third)->message_id, std::nullopt);
    EXPECT_EQ((*latest)->version_number, 4);
    EXPECT_EQ((*latest)->url, "/files/report-v1.md");
    EXPECT_EQ((*latest)->parent_version_id, (*third)->id);
}

TEST(ChatSocketFrames, RestoreVersionThatCannotBeDonePublishesNothing) {
    DocumentServer srv;
    auto c = srv.client();
    // Zero, a string, a fraction, the largest unsigned 64-bit number, which would become -1 if
    // forced into a signed one, a missing document, an unknown document, and version 7 where the
    // newest is 2. They are kept as JSON text so that each number is sent exactly as written.
    for (auto data : {R"({"document_id":"d1","version":0})", R"({"document_id":"d1","version":"2"})",
                      R"({"document_id":"d1","version":1.5})", R"({"document_id":"d1","version":18446744073709551615})",
                      R"({"version":2})", R"({"document_id":"nope","version":1})", R"({"document_id":"d1","version":7})"}) {
        c->send(std::string(R"({"type":"restore_version","data":)") + data + "}");
    }
    EXPECT_TRUE(sync(*c).empty());
    auto untouched = db::get_latest_work_document_version(*srv.store, "d1");
    ASSERT_TRUE(untouched && *untouched);
    EXPECT_EQ((*untouched)->version_number, 2) << "a restore that cannot be done writes no version";
    // A message that could not be stored is not announced either.
    srv.sql("CREATE TRIGGER refuse_assistant BEFORE INSERT ON chat_messages WHEN NEW.role = 'assistant' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    c->send(R"({"type":"restore_version","data":{"document_id":"d1","version":2}})");
    EXPECT_TRUE(sync(*c).empty());
    auto stored = db::get_chat_messages(*srv.store, "c1");
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->empty());
}

TEST(ChatSocketFrames, SurfaceIdsNameTheirAgentInTheSecondSegment) {
    struct Case {
        std::string_view surface;
        std::optional<std::string> agent;
    };
    // The agent is the part between the first and the second colon, or up to the end when there is
    // no second one. An empty part counts as no agent, as in "abc:" and "abc::panel", while an
    // empty first part does no harm, as in ":agent7".
    for (const auto& tc : std::vector<Case>{{"abc:agent7:panel", "agent7"},
                                            {"abc:agent7", "agent7"},
                                            {"agent7", std::nullopt},
                                            {"abc:", std::nullopt},
                                            {"abc::panel", std::nullopt},
                                            {":agent7", "agent7"}}) {
        EXPECT_EQ(surface_agent_id(tc.surface), tc.agent) << tc.surface;
    }
}

TEST(ChatSocketFrames, SurfaceAndUnknownFramesAnswerNothingAndKeepTheSession) {
    FrameServer srv;
    auto c = srv.client();
    // The surface id is sent in both spellings, surfaceId and surface_id, and some frames have no
    // data at all.
    c->send(R"({"type":"a2ui_close","data":{"surfaceId":"abc:agent7:panel"}})");
    c->send(R"({"type":"a2ui_close"})");
    c->send(R"({"type":"a2ui_action","data":{"surface_id":"abc:agent7:panel","name":"pressed","context":{"x":1}}})");
    c->send(R"({"type":"a2ui_action","data":{"surfaceId":"agent7"}})");
    c->send(R"({"type":"a2ui_action"})");
    c->send(R"({"type":"no_such_frame","data":{}})");
    c->send("not json at all");
    // The pong shows that the socket is still served after the text that is not JSON, and the
    // empty list that none of the frames caused an answer or an event.
    EXPECT_TRUE(sync(*c).empty());
}


TEST(ChatSocketFrames, ASlowClientSkipsEventsWhileTheOthersGetThemAll) {
    // A small hub and a small socket queue, so that the slow client falls
    // behind both quickly.
    FrameServer srv(32, 16);
    auto fast = srv.client();
    // Reads only when told to, with a tiny receive buffer, so that the
    // server's side backs up.
    orvo::test::RawWsClient slow(srv.server->port(), "/ws", 4096);
    ASSERT_TRUE(slow.ok());
    // 300 events of 64 KiB make almost 19 MiB, while 16 queued messages hold about 1 MiB and 32
    // hub entries about 2 MiB. The slow client cannot be buffered through and has to miss some.
    const std::string pad(64 * 1024, 'p');
    constexpr int kEvents = 300;
    for (int i = 0; i < kEvents; ++i) {
        srv.state.hub()->broadcast_event("tick", json{{"seq", i}, {"pad", pad}});
        // The fast client takes each event before the next is published, so it is never more than
        // one behind and may not miss any.
        auto f = next_json(*fast);  // the fast client is never held up by the slow one
        ASSERT_EQ(f["type"], "tick");
        ASSERT_EQ(f["data"]["seq"], i);
    }
    // The slow client was not cut off: it reads the welcome, then a run of
    // events with a gap where it fell behind, up to the last one published.
    auto welcome = slow.next_text();
    ASSERT_TRUE(welcome);
    EXPECT_EQ(json::parse(*welcome)["type"], "connected");
    std::vector<int> seqs;
    // Ends at the last number, 299. Reaching it shows that a client that fell behind still gets
    // the newest event and not just the oldest ones.
    while (seqs.empty() || seqs.back() != kEvents - 1) {
        auto t = slow.next_text();
        ASSERT_TRUE(t) << "the slow client's socket ended after " << seqs.size() << " events";
        auto f = json::parse(*t);
        ASSERT_EQ(f["type"], "tick");
        seqs.push_back(f["data"]["seq"].get<int>());
    }
    // Fewer than 300 shows that events were really skipped; otherwise the test would not have made
    // the client slow.
    EXPECT_LT(seqs.size(), static_cast<std::size_t>(kEvents));
    // Strictly rising numbers mean gaps are allowed, but no event comes twice or out of order.
    for (std::size_t i = 1; i < seqs.size(); ++i) ASSERT_LT(seqs[i - 1], seqs[i]);
    // Caught up, it gets new events again as they come.
    srv.state.hub()->broadcast_event("after", json{{"seq", kEvents}});
    auto t = slow.next_text();
    ASSERT_TRUE(t);
    EXPECT_EQ(json::parse(*t)["type"], "after");
    EXPECT_EQ(next_json(*fast)["type"], "after");
}

TEST(ChatSocketFrames, AClosedSocketLetsGoOfItsHubReceiver) {
    FrameServer srv;
    {
        auto c = srv.client();
        srv.state.hub()->broadcast_event("tick", json{{"seq", 1}});
        // Receiving an event proves that the socket has its hub receiver before the receivers are
        // counted.
        EXPECT_EQ(next_json(*c)["type"], "tick");
        EXPECT_EQ(srv.state.hub()->receiver_count(), 1u);
    }
    // The client is closed at the end of the block, but the server notices that in its own time,
    // so the count is polled and not read once.
    EXPECT_TRUE(orvo::test::eventually([&] { return srv.state.hub()->receiver_count() == 0; }))
        << srv.state.hub()->receiver_count();
    // Publishing after the client left reaches nobody and harms nothing.
    EXPECT_EQ(srv.state.hub()->broadcast_event("tick", json{{"seq", 2}}), 0u);
}

// ORVO_HOME pointed at a directory of the test's own while it runs.
class DataHome {
public:
    explicit DataHome(const std::filesystem::path& dir) : dir_(dir) {
        std::filesystem::create_directories(dir_);
        // The server runs inside the test's own process, so it sees the variable that is set here.
        env_.set("ORVO_HOME", dir_.string());
    }
    void write_marker(const std::string& text) const {
        // The temporary stream closes the file at the end of the statement, so the marker is
        // complete before a client connects.
        std::ofstream(dir_ / "UPDATE_FAILED.json", std::ios::binary) << text;
    }
    bool has_marker() const { return std::filesystem::exists(dir_ / "UPDATE_FAILED.json"); }

private:
    std::filesystem::path dir_;
    orvo::test::EnvGuard env_;
};

TEST(ChatSocketFrames, AFailedUpdateIsToldToTheFirstClientOnly) {
    FrameServer srv;
    // Set after the server has started, so the marker can only be found when a client connects,
    // not at the start.
    DataHome home(srv.dir.path() / "home");
    struct Case {
        std::string marker;
        json data;
    };
    // A marker that is a JSON object is passed on as it is; any other text, like "rollback",
    // becomes the error member of a new object.
    const std::vector<Case> cases = {
        {R"({"error":"signature mismatch","version":"0.13.0"})",
         json{{"error", "signature mismatch"}, {"version", "0.13.0"}}},
        {"rollback", json{{"error", "rollback"}}},
    };
    for (const auto& c : cases) {
        home.write_marker(c.marker);
        auto first = srv.client();  // past its welcome
        auto notice = next_json(*first);
        EXPECT_EQ(notice["type"], "update_error") << c.marker;
        EXPECT_EQ(notice["data"], c.data) << c.marker;
        // The server removes the marker once it has told a client, and this is what keeps the
        // notice from the second one. It also clears the way for the next case, which writes its
        // own marker.
        EXPECT_FALSE(home.has_marker());
        auto second = srv.client();
        // The next frame the second client sees is the pong: no notice came first.
        EXPECT_TRUE(sync(*second).empty()) << c.marker;
    }
}

}  // namespace
}  // namespace orvo::server::test
