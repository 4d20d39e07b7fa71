// The interface socket end to end, in-process: a real server on a loopback
// ephemeral port over the top-level router, a migrated SQLite file, the
// agent runner with a scripted provider, and WebSocket clients.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/runner.h"
#include "agent/sessions/session_manager.h"
#include "ai/provider.h"
#include "core/runtime.h"
#include "core/time.h"
#include "db/chat_queries.h"
#include "db/store.h"
#include "net/http_server.h"
#include "server/chat/gateway_usage.h"
#include "server/router.h"
#include "server/router_parts.h"
#include "server/runs/event_hub.h"
#include "server/runs/lane_queue.h"
#include "server/runs/run_registry.h"
#include "socket_app_fixture.h"
#include "support/eventually.h"
#include "support/fake_provider.h"
#include "support/frame_schema.h"
#include "support/ws_test_client.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// One scripted answer: its events, and whether the stream then stays open
// until the request is cancelled.
using Answer = agent::test::Script;
using ReplayProvider = agent::test::ScriptedProvider;

// Each delta becomes its own text event, followed by a done event with "end_turn", so a run fed by
// this answer finishes by itself. The tests that need a run to stay busy build their Answer by
// hand and set hold_open instead.
Answer text_answer(std::vector<std::string> deltas) {
    Answer a;
    for (auto& d : deltas) a.events.push_back(ai::StreamEvent::text_delta(std::move(d)));
    a.events.push_back(ai::StreamEvent::done("end_turn"));
    return a;
}

// The base part is built first, then the provider member, and only then does the constructor body
// install the provider and start serving. A client can therefore connect as soon as the
// constructor returns, and any setting the server needs before serve() cannot be added from a test
// that uses this type.
struct ChatServer : SocketApp {
    explicit ChatServer(bool with_provider = true)
        : SocketApp({.main_lane = true, .backoff_base = std::chrono::milliseconds(1)}) {
        // The server gets a copy of the shared pointer, so both sides hold the same provider
        // object. A test may go on pushing answers while the server runs. With false the list
        // stays as the base set it up, which the no-provider test relies on.
        if (with_provider) state.providers()->replace({provider});
        serve();
    }

    std::shared_ptr<ReplayProvider> provider = std::make_shared<ReplayProvider>();
};

// A connected client that has had its welcome and its auth_ok.
std::unique_ptr<orvo::test::WsSession> connect_client(std::uint16_t port) {
    // The checks in here are EXPECT, because the ASSERT macros return without a value and cannot
    // be used in a function that returns one. Callers must therefore assert ok() themselves before
    // they use the client.
    auto c = std::make_unique<orvo::test::WsSession>(port);
    EXPECT_TRUE(c->ok()) << c->failure();
    EXPECT_TRUE(c->before_auth().empty()) << "the connect frame's answer is auth_ok";
    // Parsing an empty string would throw, so the content checks run only when a welcome text is
    // there.
    if (!c->welcome().empty()) {
        EXPECT_EQ(json::parse(c->welcome()), (json{{"type", "connected"}, {"version", "0.12.14"}}));
        EXPECT_EQ(orvo::test::frame_issues(json::parse(c->welcome())), "");
    }
    return c;
}

// Reduces frames to their types and folds a row of chat_stream frames into one entry, so a test
// does not depend on how the text was split. For example ack, created, stream, stream, complete
// gives four entries. Other types are kept even when repeated, and two stretches of text with a
// tool step between them stay two entries.
std::vector<std::string> types_of(const std::vector<json>& frames) {
    std::vector<std::string> out;
    for (const auto& f : frames) {
        auto t = f.value("type", "");
        // A type is dropped only if it is chat_stream and the last entry kept is chat_stream too.
        // A frame without a type is kept as an empty string, so it shows up as a mismatch.
        if (out.empty() || out.back() != t || t != "chat_stream") out.push_back(t);
    }
    return out;
}

// Joins the text in arrival order. Comparing the joined text rather than single frames lets three
// deltas arrive as one, two or three chat_stream frames.
std::string streamed_text(const std::vector<json>& frames) {
    std::string s;
    for (const auto& f : frames) {
        if (is_type(f, "chat_stream")) s += f["data"]["content"].get<std::string>();
    }
    return s;
}

TEST(ChatSocket, ChatRunsEndToEndAndEveryClientSeesIt) {
    ChatServer srv;
    // The answer is queued before the chat is sent, since the run may ask the provider for it at
    // once.
    srv.provider->push(text_answer({"Hello", " there", ", friend"}));
    auto a = connect_client(srv.server->port());
    // Both clients are connected before the chat goes out, so that neither can miss the early
    // frames and the two lists can be compared whole.
    auto b = connect_client(srv.server->port());
    ASSERT_TRUE(a->ok() && b->ok());

    a->send(R"({"type":"chat","message_id":"m-1","data":{"prompt":"Hi agent","session_id":"s1"}})");
    auto done = [](const json& f) { return is_type(f, "chat_complete"); };
    // The list returned ends with the frame that satisfied the predicate, which is why the tests
    // read the awaited frame with back().
    auto seen_a = frames_until(*a, done);
    auto seen_b = frames_until(*b, done);

    std::vector<std::string> expected{"chat_ack", "chat_created", "chat_stream", "chat_complete"};
    EXPECT_EQ(types_of(seen_a), expected) << json(seen_a).dump();
    // Only the first client sent the chat, yet the second gets the same frames in the same order,
    // the acknowledgement included.
    EXPECT_EQ(seen_a, seen_b);
    // The EXPECT checks above do not stop the test, so this guards the indexing that follows.
    ASSERT_GE(seen_a.size(), 4u);
    EXPECT_EQ(seen_a[0], (json{{"data", {{"session_id", "s1"}, {"status", "accepted"}}}, {"type", "chat_ack"}}));
    EXPECT_EQ(seen_a[1],
              (json{{"data", {{"agentId", ""}, {"channel", "web"}, {"session_id", "s1"}}}, {"type", "chat_created"}}));
    EXPECT_EQ(streamed_text(seen_a), "Hello there, friend");
    const auto& complete = seen_a.back()["data"];
    EXPECT_EQ(complete["session_id"], "s1");
    EXPECT_EQ(complete["agentId"], "");
    EXPECT_EQ(complete["artifacts"], json::array());
    // A turn that ends normally with "end_turn" leaves the member out; it is not sent as null or
    // as an empty string.
    EXPECT_FALSE(complete.contains("stop_reason"));
    auto turn = complete["turn_id"].get<std::string>();
    // 36 characters is the length of a UUID in its usual text form, 32 hex digits and four
    // hyphens. Only the length is checked, as the value differs on each run.
    EXPECT_EQ(turn.size(), 36u);
    for (const auto& f : seen_a) {
        if (is_type(f, "chat_stream")) {
            EXPECT_EQ(f["data"]["turn_id"], turn);
        }
    }

    // Stored messages are not found by the key the client sent. The key "s1" leads to a session
    // id, and that id to the chat id under which the messages are read.
    auto session_id = srv.sessions->session_id_for_key("s1");
    ASSERT_TRUE(session_id) << session_id.error().to_string();
    auto messages = db::get_chat_messages(*srv.store, srv.sessions->resolve_chat_id(*session_id));
    ASSERT_TRUE(messages) << messages.error().to_string();
    // Exactly two rows: the prompt, and one assistant message holding the three deltas joined, not
    // a row for each delta.
    ASSERT_EQ(messages->size(), 2u);
    EXPECT_EQ((*messages)[0].role, "user");
    EXPECT_EQ((*messages)[0].content, "Hi agent");
    EXPECT_EQ((*messages)[1].role, "assistant");
    EXPECT_EQ((*messages)[1].content, "Hello there, friend");

    // The run has left the registry once its task is over.
    EXPECT_TRUE(orvo::test::eventually([&] { return srv.state.run_registry()->size() == 0; }))
        << srv.state.run_registry()->size();
}

TEST(ChatSocket, RepeatedMessageIdIsHandledOnce) {
    ChatServer srv;
    srv.provider->push(text_answer({"once"}));
    auto a = connect_client(srv.server->port());
    ASSERT_TRUE(a->ok());
    // The frame is sent twice unchanged, so both copies carry the message_id "dup". Only one
    // answer is scripted, because only one run is expected.
    const char* frame = R"({"type":"chat","message_id":"dup","data":{"prompt":"again","session_id":"d1"}})";
    a->send(frame);
    a->send(frame);
    auto seen = frames_until(*a, [](const json& f) { return is_type(f, "chat_complete"); });
    // A ping answered after both frames shows the second was read, and it
    // brought no second acknowledgement.
    a->send(R"({"type":"ping"})");
    auto after = frames_until(*a, [](const json& f) { return is_type(f, "pong"); });
    int acks = 0;
    // The second frame's acknowledgement, if there were one, could come before or after
    // chat_complete, so both lists are counted. is_type adds 1 for a match and 0 otherwise.
    for (const auto& f : seen) acks += is_type(f, "chat_ack");
    for (const auto& f : after) acks += is_type(f, "chat_ack");
    EXPECT_EQ(acks, 1);
    EXPECT_EQ(after.back(), (json{{"type", "pong"}}));
}

TEST(ChatSocket, NoProviderEndsWithTheRunnersError) {
    ChatServer srv(false);
    auto a = connect_client(srv.server->port());
    ASSERT_TRUE(a->ok());
    a->send(R"({"type":"chat","data":{"prompt":"Hello","session_id":"s2"}})");
    auto seen = frames_until(*a, [](const json& f) { return is_type(f, "chat_complete"); });
    std::vector<std::string> expected{"chat_ack", "chat_created", "chat_error", "chat_complete"};
    // An ASSERT, because the indexes 2 and 3 are used next. There is no chat_stream in the
    // expected list, so nothing was folded and positions in the types match positions in the
    // frames.
    ASSERT_EQ(types_of(seen), expected) << json(seen).dump();
    EXPECT_EQ(seen[2]["data"]["error"], "No AI providers configured. Add API keys in Settings > Providers.");
    // A failed turn still ends with chat_complete, and both frames carry the same turn_id, so a
    // client can close the turn in one place whether it failed or not.
    EXPECT_EQ(seen[2]["data"]["turn_id"], seen[3]["data"]["turn_id"]);
    EXPECT_EQ(seen[3]["data"]["session_id"], "s2");
}

TEST(ChatSocket, EmptyPromptIsRefused) {
    ChatServer srv;
    auto a = connect_client(srv.server->port());
    ASSERT_TRUE(a->ok());
    // The prompt is two spaces, so this covers text that is empty only after trimming. No answer
    // is scripted, as the provider should not be reached.
    a->send(R"({"type":"chat","data":{"prompt":"  ","session_id":"s3"}})");
    auto seen = frames_until(*a, [](const json& f) { return is_type(f, "chat_error"); });
    // One frame comes before the error. The error has no turn_id, in contrast to the one a started
    // run reports.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], (json{{"data", {{"error", "empty prompt"}, {"session_id", "s3"}}}, {"type", "chat_error"}}));
    // The count is read at once instead of being polled, because a refused prompt registers no run
    // that would first have to finish.
    EXPECT_EQ(srv.state.run_registry()->size(), 0u);
}

TEST(ChatSocket, AgentMessageRunsInTheAgentsSession) {
    ChatServer srv;
    srv.provider->push(text_answer({"agent answer"}));
    auto a = connect_client(srv.server->port());
    ASSERT_TRUE(a->ok());
    // The frame names an agent but no channel. The session then becomes "agent:", the agent id,
    // and the channel with "web" as its default, giving "agent:a1:web".
    a->send(R"({"type":"chat","data":{"prompt":"Hi","session_id":"ignored","agent_id":"a1"}})");
    auto seen = frames_until(*a, [](const json& f) { return is_type(f, "chat_complete"); });
    ASSERT_GE(seen.size(), 2u);
    // The acknowledgement echoes the session_id as the client sent it. The key the run really uses
    // first appears in chat_created.
    EXPECT_EQ(seen[0]["data"]["session_id"], "ignored");
    EXPECT_EQ(seen[1]["data"], (json{{"agentId", "a1"}, {"channel", "web"}, {"session_id", "agent:a1:web"}}));
    EXPECT_EQ(seen.back()["data"]["session_id"], "agent:a1:web");
    EXPECT_EQ(seen.back()["data"]["agentId"], "a1");
}

TEST(ChatSocket, AnAgentsThreadKeepsItsSessionKey) {
    ChatServer srv;
    srv.provider->push(text_answer({"in the thread"}));
    auto a = connect_client(srv.server->port());
    ASSERT_TRUE(a->ok());
    // The session_id already belongs to agent a1, so it is kept instead of being replaced by the
    // agent's channel session.
    a->send(R"({"type":"chat","data":{"prompt":"Hi","session_id":"agent:a1:thread:t9","agent_id":"a1"}})");
    auto seen = frames_until(*a, [](const json& f) { return is_type(f, "chat_complete"); });
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[1]["data"]["session_id"], "agent:a1:thread:t9");
    // Another agent's thread is not this agent's: it goes to the agent's own session.
    srv.provider->push(text_answer({"own session"}));
    // The ids are chosen so that "agent:a1" is a prefix of "agent:a10". A comparison that left out
    // the colon after the id would wrongly accept this thread. The channel is given here, so the
    // fallback is "agent:a1:cli" and not the web session.
    a->send(
        R"({"type":"chat","data":{"prompt":"Hi","session_id":"agent:a10:thread:t9","agent_id":"a1","channel":"cli"}})");
    seen = frames_until(*a, [](const json& f) { return is_type(f, "chat_complete"); });
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[1]["data"]["session_id"], "agent:a1:cli");
}

TEST(ChatSocket, AThirdChatOfOneAgentWaitsInTheLaneAndIsNeverStale) {
    ChatServer srv;
    // All three answers stay open, so a lane place becomes free only when a run is stopped. The
    // third answer is used only once the waiting run starts.
    for (int i = 0; i < 3; ++i) {
        Answer hanging;
        hanging.events.push_back(ai::StreamEvent::thinking_delta("working " + std::to_string(i)));
        hanging.hold_open = true;
        srv.provider->push(std::move(hanging));
    }
    auto a = connect_client(srv.server->port());
    ASSERT_TRUE(a->ok());
    // The three chats use different sessions but name no agent, so they fall to the same default
    // agent. That makes them compete for the lane rather than for a session.
    for (auto s : {"q1", "q2", "q3"}) {
        a->send(json{{"type", "chat"}, {"data", {{"prompt", "Work long"}, {"session_id", s}}}}.dump());
    }
    // Two runs of the same agent are going; the third is registered and queued
    // (its chat_created goes out before it joins the lane).
    int thinking = 0;
    int created = 0;
    // The predicate counts as it goes, since thinking and chat_created frames of different runs
    // may interleave. Two thinking frames show two runs at the provider, and three chat_created
    // frames show that the third chat has been taken in.
    frames_until(*a, [&](const json& f) {
        thinking += is_type(f, "thinking");
        created += is_type(f, "chat_created");
        return thinking == 2 && created == 3;
    });
    ASSERT_EQ(srv.state.run_registry()->size(), 3u);
    // Polled, because the chat_created frame just seen does not yet prove that the run has joined
    // the lane.
    EXPECT_TRUE(orvo::test::eventually([&] { return srv.state.main_lane()->queued() == 1; }))
        << srv.state.main_lane()->queued();
    std::vector<std::string> queued;
    // The registry knows all three runs and the lane knows which are waiting, so asking the lane
    // about each registered id finds the one queued run.
    for (const auto& e : srv.state.run_registry()->entries()) {
        if (srv.state.main_lane()->holds_queued_run(e.run_id)) queued.push_back(e.run_id);
    }
    ASSERT_EQ(queued.size(), 1u);

    // An hour later nothing has happened: the two running runs are stale, the waiting one is not.
    auto expired = srv.state.run_registry()->expire_stale_runs(
        600s, static_cast<std::uint64_t>(core::now_unix() + 3600), std::chrono::steady_clock::now() + 1h,
        std::chrono::steady_clock::time_point{},
        [&](const std::string& run_id) { return srv.state.main_lane()->holds_queued_run(run_id); });
    // Both clocks passed in are an hour ahead, so all three runs are 3,600 seconds without
    // activity against a limit of 600. The callback spares the queued run, which leaves 3 - 1 = 2.
    ASSERT_EQ(expired.size(), 2u);
    for (const auto& e : expired) EXPECT_NE(e.run_id, queued[0]);
    // With the two stopped, the waiting run starts.
    frames_until(*a, [](const json& f) { return is_type(f, "thinking") && f["data"]["session_id"] == "q3"; });
}

TEST(ChatSocket, CancelFrameStopsTheRun) {
    ChatServer srv;
    Answer hanging;
    hanging.events.push_back(ai::StreamEvent::text_delta("partial"));
    // Forwarded at once, after the text: once a client sees it, the text
    // has reached the run task.
    hanging.events.push_back(ai::StreamEvent::thinking_delta("pondering"));
    hanging.hold_open = true;
    srv.provider->push(std::move(hanging));
    auto a = connect_client(srv.server->port());
    ASSERT_TRUE(a->ok());
    a->send(R"({"type":"chat","data":{"prompt":"Work long","session_id":"s4"}})");
    auto before = frames_until(*a, [](const json& f) { return is_type(f, "thinking"); });
    EXPECT_EQ(before.back()["data"]["content"], "pondering");
    // The text may have been sent before the thinking frame or may still be held back. What has
    // come so far is kept here, and the loop after the cancel adds the rest.
    std::string text = streamed_text(before);

    a->send(R"({"type":"check_stream","data":{"session_id":"s4"}})");
    auto status = frames_until(*a, [](const json& f) { return is_type(f, "stream_status"); });
    EXPECT_EQ(status.back(),
              (json{{"data", {{"session_id", "s4"}, {"status", "running"}}}, {"type", "stream_status"}}));

    a->send(R"({"type":"list_active_runs"})");
    auto listed = frames_until(*a, [](const json& f) { return is_type(f, "active_runs"); });
    // This refers into the listed frames, so they must stay alive and unchanged while runs is in
    // use.
    const auto& runs = listed.back()["data"]["runs"];
    ASSERT_EQ(runs.size(), 1u) << listed.back().dump();
    EXPECT_EQ(runs[0]["sessionKey"], "s4");
    EXPECT_EQ(runs[0]["entityId"], "main");
    EXPECT_EQ(runs[0]["entityName"], "Orvo");
    EXPECT_EQ(runs[0]["origin"], "user");
    EXPECT_TRUE(runs[0]["parentRunId"].is_null());
    auto run_id = runs[0]["runId"].get<std::string>();

    // The cancel names the run only. With no session_id in the frame, its direct reply says
    // "default", although the run belongs to "s4".
    a->send(json{{"type", "cancel"}, {"data", {{"run_id", run_id}}}}.dump());
    // The frame's own chat_cancelled and the run's end may come in either order.
    bool completed = false;
    // Two chat_cancelled frames are expected and turn_id tells them apart: the run's own has one,
    // the reply to the cancel frame does not. Waiting for chat_complete alone could stop before
    // the reply has come.
    bool frame_seen = false;
    auto seen = frames_until(*a, [&](const json& f) {
        completed = completed || is_type(f, "chat_complete");
        frame_seen = frame_seen || (is_type(f, "chat_cancelled") && !f["data"].contains("turn_id"));
        return completed && frame_seen;
    });
    bool frame_cancel = false;
    bool run_cancel = false;
    for (const auto& f : seen) {
        if (is_type(f, "chat_cancelled")) {
            if (f["data"].contains("turn_id")) {
                run_cancel = true;
                EXPECT_EQ(f["data"]["session_id"], "s4");
            } else {
                frame_cancel = true;
                EXPECT_EQ(f["data"], (json{{"session_id", "default"}}));
            }
        }
        if (is_type(f, "chat_stream")) {
            // Text still held back must go out before the run reports its cancellation; a client
            // may treat the turn as closed after that.
            EXPECT_FALSE(run_cancel) << "text after the run's chat_cancelled";
            text += f["data"]["content"].get<std::string>();
        }
    }
    EXPECT_TRUE(frame_cancel);
    EXPECT_TRUE(run_cancel);
    // The text from before and after the cancel together must give the delta exactly once, so
    // neither a lost nor a repeated piece passes.
    EXPECT_EQ(text, "partial");

    // The status is asked for only after the registry is empty, because chat_complete can reach
    // the client while the run is still registered.
    EXPECT_TRUE(orvo::test::eventually([&] { return srv.state.run_registry()->size() == 0; }))
        << srv.state.run_registry()->size();
    a->send(R"({"type":"check_stream","data":{"session_id":"s4"}})");
    status = frames_until(*a, [](const json& f) { return is_type(f, "stream_status"); });
    EXPECT_EQ(status.back()["data"]["status"], "idle");
}

TEST(ChatSocket, CancelForAnIdleSessionStopsNothingElse) {
    ChatServer srv;
    auto other = core::CancellationToken();
    // The run is registered directly, with no chat behind it. The registry gets a copy of the
    // token, and a cancel made through that copy is seen in this one, which lets the test tell who
    // was stopped.
    auto handle = srv.state.run_registry()->register_run("busy", "main", "Orvo", "user", "web", std::nullopt, other);
    auto a = connect_client(srv.server->port());
    ASSERT_TRUE(a->ok());
    // No run exists for "quiet", and the client still gets its chat_cancelled. The reply also
    // shows that the frame was handled before the token is checked.
    a->send(R"({"type":"cancel","data":{"session_id":"quiet"}})");
    auto seen = frames_until(*a, [](const json& f) { return is_type(f, "chat_cancelled"); });
    EXPECT_EQ(seen.back(), (json{{"data", {{"session_id", "quiet"}}}, {"type", "chat_cancelled"}}));
    EXPECT_FALSE(other.is_cancelled());

    // The interface names the agent as "agent_id"; it cancels that agent's runs only.
    core::CancellationToken agent_run;
    auto agent_handle =
        srv.state.run_registry()->register_run("agent:a7:web", "a7", "", "user", "web", std::nullopt, agent_run);
    // Only agent_id is given, so the reply falls back to the session "default", while the cancel
    // itself reaches the run of a7 under "agent:a7:web".
    a->send(R"({"type":"cancel","data":{"agent_id":"a7"}})");
    seen = frames_until(*a, [](const json& f) { return is_type(f, "chat_cancelled"); });
    EXPECT_EQ(seen.back(), (json{{"data", {{"session_id", "default"}}}, {"type", "chat_cancelled"}}));
    EXPECT_TRUE(agent_run.is_cancelled());
    EXPECT_FALSE(other.is_cancelled());

    // This reaches the "busy" run that both narrower cancels left alone. The reply uses "all" in
    // place of a session.
    a->send(R"({"type":"cancel_all"})");
    seen = frames_until(*a, [](const json& f) { return is_type(f, "chat_cancelled"); });
    EXPECT_EQ(seen.back(), (json{{"data", {{"session_id", "all"}}}, {"type", "chat_cancelled"}}));
    EXPECT_TRUE(other.is_cancelled());
}

TEST(ChatSocket, RunChildrenAndCheckStreamDefaults) {
    ChatServer srv;
    auto& reg = *srv.state.run_registry();
    auto parent = reg.register_run("p", "main", "Orvo", "user", "web", std::nullopt, core::CancellationToken());
    // Both children carry the parent's run id and share the session key "c", so they can be told
    // apart only by their own run ids.
    auto c1 = reg.register_run("c", "main", "Orvo", "system", "web", parent.run_id(), core::CancellationToken());
    auto c2 = reg.register_run("c", "main", "Orvo", "system", "web", parent.run_id(), core::CancellationToken());
    auto a = connect_client(srv.server->port());
    ASSERT_TRUE(a->ok());
    a->send(json{{"type", "list_run_children"}, {"data", {{"run_id", parent.run_id()}}}}.dump());
    auto seen = frames_until(*a, [](const json& f) { return is_type(f, "run_children"); });
    EXPECT_EQ(seen.back()["data"]["run_id"], parent.run_id());
    ASSERT_EQ(seen.back()["data"]["children"].size(), 2u);
    EXPECT_EQ(seen.back()["data"]["children"][0]["parentRunId"], parent.run_id());
    // Without data the run id is taken as empty and the answer is an empty list, not an error.
    a->send(R"({"type":"list_run_children"})");
    seen = frames_until(*a, [](const json& f) { return is_type(f, "run_children"); });
    EXPECT_EQ(seen.back(), (json{{"data", {{"children", json::array()}, {"run_id", ""}}}, {"type", "run_children"}}));
    // A missing session_id means "default". The answer is idle although three runs are registered,
    // since those belong to "p" and "c".
    a->send(R"({"type":"check_stream"})");
    seen = frames_until(*a, [](const json& f) { return is_type(f, "stream_status"); });
    EXPECT_EQ(seen.back(),
              (json{{"data", {{"session_id", "default"}, {"status", "idle"}}}, {"type", "stream_status"}}));
    a->send(R"({"type":"list_active_runs"})");
    seen = frames_until(*a, [](const json& f) { return is_type(f, "active_runs"); });
    // Three runs are registered but one is listed: children do not get entries of their own here
    // and appear only in the parent's childCount.
    ASSERT_EQ(seen.back()["data"]["runs"].size(), 1u);
    EXPECT_EQ(seen.back()["data"]["runs"][0]["childCount"], 2);
}

TEST(ChatSocket, HubEventsFromElsewhereReachEveryClient) {
    ChatServer srv;
    auto a = connect_client(srv.server->port());
    auto b = connect_client(srv.server->port());
    ASSERT_TRUE(a->ok() && b->ok());
    // The event is raised on the hub directly, not through a client's frame, so it stands for any
    // part of the server that broadcasts.
    srv.state.hub()->broadcast_event("plugin_installed", json{{"name", "x"}});
    // Plain pointers are used because an initializer list copies its elements and a unique_ptr
    // cannot be copied.
    for (auto* c : {a.get(), b.get()}) {
        auto seen = frames_until(*c, [](const json& f) { return is_type(f, "plugin_installed"); });
        EXPECT_EQ(seen.back(), (json{{"data", {{"name", "x"}}}, {"type", "plugin_installed"}}));
    }
}

// The "balance" of a usage frame: the gateway's figures of the latest
// rate-limit record that carried them, stamped when it came.
TEST(ChatSocket, TheUsageFrameCarriesTheLatestGatewayBalance) {
    // The base type is used directly because the gateway snapshot has to be in place before
    // serve(), and ChatServer already serves in its constructor.
    SocketApp app({.main_lane = true, .backoff_base = std::chrono::milliseconds(1)});
    auto provider = std::make_shared<ReplayProvider>();
    app.state.providers()->replace({provider});
    app.state.gateway_usage() = std::make_shared<GatewayUsageSnapshot>();
    app.serve();
    ai::RateLimitInfo gateway;
    gateway.session_limit = 1000;
    gateway.session_remaining = 250;
    gateway.weekly_limit = 8;
    gateway.weekly_remaining = 7;
    gateway.weekly_reset = "Monday";
    gateway.credits_cents = 1234;
    ai::RateLimitInfo vendor;  // another provider's record: request counts only
    vendor.remaining_requests = 5;
    for (const auto& limits : {gateway, vendor}) {
        Answer a;
        // The rate-limit record comes ahead of the usage event, so the figures are already stored
        // when the usage frame is made from them.
        a.events = {ai::StreamEvent::rate_limit_event(limits), ai::StreamEvent::text_delta("ok"),
                    ai::StreamEvent::usage_event(ai::TokenUsage{1, 1, 0, 0, 0}), ai::StreamEvent::done("end_turn")};
        provider->push(std::move(a));
    }
    auto c = connect_client(app.server->port());
    ASSERT_TRUE(c->ok());
    std::vector<json> balances;
    for (const char* id : {"m-1", "m-2"}) {
        // The message ids differ so that the second chat is not dropped as a repeat. Waiting for
        // each chat_complete before the next send keeps the two balances in the order of the
        // scripted answers.
        c->send(json{{"type", "chat"}, {"message_id", id}, {"data", {{"prompt", "hi"}, {"session_id", "s-b"}}}}.dump());
        auto seen = frames_until(*c, [](const json& f) { return is_type(f, "chat_complete"); });
        for (const auto& f : seen)
            if (is_type(f, "usage")) balances.push_back(f["data"]["balance"]);
    }
    ASSERT_EQ(balances.size(), 2u);
    const json& b = balances[0];
    ASSERT_TRUE(b.is_object()) << b.dump();
    // Used is the limit less the remainder: 1000 - 250 = 750, which is 75 percent. No session
    // reset was set, so resetAt is null.
    EXPECT_EQ(b["session"], (json{{"limitCredits", 1000}, {"percentUsed", 75}, {"remainingCredits", 250},
                                  {"resetAt", nullptr}, {"usedCredits", 750}}));
    // 8 - 7 = 1 used, and 1 / 8 is 12.5 percent, which is rounded to 13 and not cut to 12.
    EXPECT_EQ(b["weekly"], (json{{"limitCredits", 8}, {"percentUsed", 13}, {"remainingCredits", 7},
                                 {"resetAt", "Monday"}, {"usedCredits", 1}}));
    // Figures the record did not carry still appear, the pool as null and the amounts as 0, so the
    // client always finds the same members here.
    EXPECT_EQ(b["budget"], (json{{"activePool", nullptr}, {"creditsCents", 1234}, {"freeAvailable", 0},
                                 {"giftAvailable", 0}}));
    // The stamp depends on the clock, so only its form is checked. It is also part of the
    // comparison with the second balance, so a record without gateway figures must not renew it.
    ASSERT_TRUE(b["updatedAt"].is_string());
    EXPECT_TRUE(core::parse_rfc3339(b["updatedAt"].get<std::string>())) << b["updatedAt"];
    // A record without the gateway's figures leaves them as they were.
    EXPECT_EQ(balances[1], b);
}

// Each kind of stream item a provider sends reaches the interface as its
// own frame, member for member.
TEST(ChatSocket, EachKindOfStreamItemBecomesItsFrame) {
    ChatServer srv;
    ai::RateLimitInfo limits;
    limits.session_limit = 100;
    limits.session_remaining = 10;
    limits.session_reset = "noon";
    Answer a;
    // The events are listed in the order in which their frames are expected. The usage event comes
    // before the rate-limit record, so there are no gateway figures yet when its frame is made.
    a.events = {ai::StreamEvent::thinking_delta("weighing"),
                ai::StreamEvent::usage_event(ai::TokenUsage{3, 4, 5, 6, 0}),
                ai::StreamEvent::rate_limit_event(limits),
                ai::StreamEvent::text_delta("Reading it."),
                ai::StreamEvent::tool(ai::ToolCall{"t1", "read_file", json{{"path", "a.txt"}}, std::nullopt}),
                ai::StreamEvent::done("tool_calls")};
    srv.provider->push(std::move(a));
    // The tool's answer goes back to the model, which then finishes.
    Answer b;
    // The provider is asked twice within one chat, and each request takes the next scripted
    // answer.
    b.events = {ai::StreamEvent::text_delta("Done."), ai::StreamEvent::done("end_turn")};
    srv.provider->push(std::move(b));
    auto c = connect_client(srv.server->port());
    ASSERT_TRUE(c->ok());
    c->send(R"({"type":"chat","message_id":"m-k","data":{"prompt":"Look","session_id":"s-k"}})");
    auto seen = frames_until(*c, [](const json& f) { return is_type(f, "chat_complete"); });
    EXPECT_EQ(types_of(seen),
              (std::vector<std::string>{"chat_ack", "chat_created", "thinking", "usage", "quota_warning", "chat_stream",
                                        "tool_start", "tool_result", "chat_stream", "chat_complete"}))
        << json(seen).dump();
    // The type list folds neighbouring chat_stream frames, so this exact count is what proves that
    // each text came as a single frame and that the fixed indexes below are right.
    ASSERT_EQ(seen.size(), 10u);
    // The turn id is not known beforehand, so it is taken from the first frame that has it. The
    // later comparisons then show that it stays the same across the tool step and the second
    // request.
    const json turn = seen[2]["data"]["turn_id"];
    // Builds a whole expected frame from the members shared by the run's frames plus those given.
    // Whole frames are compared, so an extra or missing member fails the test as well as a wrong
    // value.
    auto frame = [&](const char* type, json data) {
        json base{{"agentId", ""}, {"session_id", "s-k"}, {"turn_id", turn}};
        base.update(data);
        return json{{"data", base}, {"type", type}};
    };
    EXPECT_EQ(seen[2], frame("thinking", {{"content", "weighing"}}));
    // The fixed part of the run's requests: its system prompt and tools
    // estimated, plus 4,000.
    const json overhead = seen[3]["data"]["overhead_tokens"];
    // The estimate varies with the prompt and tools, so only its lower bound is checked. The next
    // comparison puts the received value back in to test the other members.
    EXPECT_GT(overhead.get<std::int64_t>(), 4000);
    EXPECT_EQ(seen[3], frame("usage", {{"input_tokens", 3},
                                       {"output_tokens", 4},
                                       {"cache_creation_input_tokens", 5},
                                       {"cache_read_input_tokens", 6},
                                       {"overhead_tokens", overhead},
                                       {"balance", nullptr}}));
    // 10 of 100 remain, so 90 percent is used, and the reset text is passed on as the provider
    // gave it.
    EXPECT_EQ(seen[4], frame("quota_warning", {{"message", "Session usage at 90% (resets at noon)"}}));
    EXPECT_EQ(seen[5], frame("chat_stream", {{"content", "Reading it."}}));
    EXPECT_EQ(seen[6], frame("tool_start", {{"tool_id", "t1"},
                                            {"tool", "read_file"},
                                            {"input", {{"path", "a.txt"}}},
                                            {"label", "using read file"}}));
    // This frame is checked member by member, leaving out the parts whose wording comes from the
    // failed tool call.
    EXPECT_EQ(seen[7]["type"], "tool_result");
    EXPECT_EQ(seen[7]["data"]["tool_id"], "t1");
    EXPECT_EQ(seen[7]["data"]["tool_name"], "read_file");
    EXPECT_EQ(seen[7]["data"]["is_error"], true);                          // no such tool here
    EXPECT_EQ(seen[7]["data"]["outcome"], "Using read file failed");  // not "Used": it did not happen
    EXPECT_EQ(seen[8], frame("chat_stream", {{"content", "\n\nDone."}}));  // set apart from the tool step
    // A failed tool does not fail the turn: the model gets the error as the tool's answer, and the
    // chat completes as usual.
    EXPECT_EQ(seen[9], frame("chat_complete", {{"artifacts", json::array()}}));
}

}  // namespace
}  // namespace orvo::server::test
