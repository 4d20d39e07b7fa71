// A stop phrase typed while a run of its conversation works goes into that
// conversation at once and starts no run; any other message, and a stop
// phrase for a conversation without a run, is an ordinary chat. A stopped
// answer keeps its mark in the store, and a stream that breaks off tells the
// page that the turn asks again. In-process:
// a real server on a loopback ephemeral port, a scripted provider whose
// first answer stays open, and a /ws client.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/sessions/session_manager.h"
#include "socket_app_fixture.h"
#include "support/eventually.h"
#include "support/fake_provider.h"
#include "support/frame_schema.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;

struct StopServer : SocketApp {
    StopServer() : SocketApp({.main_lane = true, .backoff_base = std::chrono::milliseconds(1)}) {
        state.providers()->replace({provider});
        serve();
    }
    std::shared_ptr<agent::test::ScriptedProvider> provider = std::make_shared<agent::test::ScriptedProvider>();

    // The user rows of a conversation, oldest first.
    std::vector<std::string> user_rows(const std::string& key) const {
        std::vector<std::string> out;
        auto id = sessions->session_id_for_key(key);
        if (!id) return out;
        auto rows = agent::get_session_messages(*sessions, *id);
        if (!rows) return out;
        for (const auto& r : *rows) {
            if (r.role == "user") out.push_back(r.content);
        }
        return out;
    }
};

TEST(ChatStop, AStopPhraseReachesTheRunningRunOfItsConversationOnly) {
    struct Case {
        std::string name;
        std::string session;
        std::string prompt;
        bool for_the_run;  // stored in "busy" now, no run of its own
    };
    const Case cases[] = {
        {"stop while the conversation runs", "busy", "stop", true},
        {"any phrase, any case, blanks", "busy", "  That's Enough\n", true},
        {"words around it make a message", "busy", "stop and summarise", false},
        {"another conversation has no run", "idle", "stop", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StopServer srv;
        agent::test::Script hanging;
        // Forwarded at once: once a client sees it, the run is under way.
        hanging.events.push_back(ai::StreamEvent::thinking_delta("working"));
        hanging.hold_open = true;
        srv.provider->push(std::move(hanging));
        srv.provider->push(agent::test::Script::text({"Stopping."}));
        auto ws = srv.session();
        ws->send(R"({"type":"chat","data":{"prompt":"Work long","session_id":"busy"}})");
        frames_until(*ws, [](const json& f) { return is_type(f, "thinking"); });

        ws->send(json{{"type", "chat"}, {"data", {{"prompt", c.prompt}, {"session_id", c.session}}}}.dump());
        // Frames are handled in order and hub events keep theirs: this
        // frame's notice (it cancels no run) comes after all the chat's.
        ws->send(R"({"type":"cancel","data":{"run_id":"no-such-run","session_id":"barrier"}})");
        auto seen = frames_until(*ws, [](const json& f) {
            return is_type(f, "chat_cancelled") && f["data"]["session_id"] == "barrier";
        });
        auto count = [&](std::string_view type) {
            return std::count_if(seen.begin(), seen.end(), [&](const json& f) { return is_type(f, type); });
        };
        EXPECT_EQ(count("chat_ack"), 1) << json(seen).dump();
        EXPECT_EQ(count("chat_created"), c.for_the_run ? 0 : 1) << json(seen).dump();
        EXPECT_TRUE(srv.state.run_registry()->has_session_run("busy"));
        const auto busy = srv.user_rows("busy");
        if (c.for_the_run) {
            EXPECT_EQ(busy, (std::vector<std::string>{"Work long", c.prompt}));
        } else {
            // Stored by its own run, once that run starts.
            EXPECT_EQ(busy, (std::vector<std::string>{"Work long"}));
        }
    }
}

// The metadata of the conversation's assistant rows, oldest first (null: none).
std::vector<json> answer_metadata(const StopServer& srv, const std::string& key) {
    std::vector<json> out;
    auto id = srv.sessions->session_id_for_key(key);
    if (!id) return out;
    auto rows = db::get_chat_messages(*srv.store, srv.sessions->resolve_chat_id(*id));
    if (!rows) return out;
    for (const auto& r : *rows) {
        if (r.role == "assistant") out.push_back(r.metadata ? json::parse(*r.metadata, nullptr, false) : json());
    }
    return out;
}

TEST(ChatStop, AStoppedAnswerKeepsItsMarkInTheStore) {
    StopServer srv;
    // The thinking after the text goes out at once: once a client sees it, the text is in.
    agent::test::Script half = agent::test::Script::answer(
        {ai::StreamEvent::text_delta("Half an answer"), ai::StreamEvent::thinking_delta("and more")});
    half.hold_open = true;
    srv.provider->push(std::move(half));
    auto ws = srv.session();
    ws->send(R"({"type":"chat","data":{"prompt":"Write at length","session_id":"long"}})");
    frames_until(*ws, [](const json& f) { return is_type(f, "thinking"); });
    ws->send(R"({"type":"cancel","data":{"session_id":"long"}})");
    frames_until(*ws, [](const json& f) { return is_type(f, "chat_complete"); });
    // The partial answer is stored as the run ends, with its mark.
    ASSERT_TRUE(orvo::test::eventually([&] {
        auto meta = answer_metadata(srv, "long");
        return meta.size() == 1 && meta[0].is_object() && meta[0].value("stopped", false);
    })) << json(answer_metadata(srv, "long")).dump();
    EXPECT_EQ(srv.stored("long").back(), (std::pair<std::string, std::string>{"assistant", "Half an answer"}));
}

TEST(ChatStop, ABrokenStreamTellsThePageThatTheTurnAsksAgain) {
    StopServer srv;
    srv.provider->push(agent::test::Script::answer(
        {ai::StreamEvent::text_delta("Alpha bravo"), ai::StreamEvent::failure("connection reset by peer")}));
    srv.provider->push(agent::test::Script::text({"charlie"}));
    auto ws = srv.session();
    ws->send(R"({"type":"chat","data":{"prompt":"Spell it","session_id":"cut"}})");
    auto seen = frames_until(*ws, [](const json& f) { return is_type(f, "chat_complete"); });

    // Every word before the break goes out before the notice, the retry's after it.
    std::string before, after;
    std::vector<json> notices;
    for (const auto& f : seen) {
        if (is_type(f, "stream_retry")) notices.push_back(f);
        if (is_type(f, "chat_stream")) (notices.empty() ? before : after) += f["data"].value("content", "");
    }
    ASSERT_EQ(notices.size(), 1u) << json(seen).dump();
    EXPECT_EQ(before, "Alpha bravo");
    EXPECT_EQ(after, "charlie");
    const json& notice = notices[0];
    EXPECT_EQ(orvo::test::frame_issues(notice), "") << notice.dump();
    EXPECT_EQ(notice["data"]["session_id"], "cut");
    EXPECT_EQ(notice["data"]["attempt"], 1);
    EXPECT_EQ(notice["data"]["kept"], true);
    EXPECT_NE(notice["data"]["error"].get<std::string>().find("connection reset by peer"), std::string::npos)
        << notice.dump();
    // What the page shows is what the store keeps: the words before the break, then the retry's.
    const auto rows = srv.stored("cut");
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[rows.size() - 2], (std::pair<std::string, std::string>{"assistant", "Alpha bravo"}));
    EXPECT_EQ(rows.back(), (std::pair<std::string, std::string>{"assistant", "charlie"}));
}

}  // namespace
}  // namespace orvo::server::test
