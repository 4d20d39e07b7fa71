// A stop phrase typed while a run of its conversation works goes into that
// conversation at once and starts no run; any other message, and a stop
// phrase for a conversation without a run, is an ordinary chat. In-process:
// a real server on a loopback ephemeral port, a scripted provider whose
// first answer stays open, and a /ws client.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/sessions/session_manager.h"
#include "socket_app_fixture.h"
#include "support/fake_provider.h"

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
        auto ws = srv.client();
        ws->send(R"({"type":"connect"})");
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

}  // namespace
}  // namespace orvo::server::test
