// The one writer of a message the user typed straight into a conversation
// (a stop for the running run, a message to mentioned agents), over a
// migrated SQLite file: one session per conversation, and a refused write that is
// reported, never acknowledged.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/state_parts.h"
#include "agent/sessions/session_manager.h"
#include "server/chat/chat_dispatch.h"
#include "server/chat/chat_queue.h"
#include "server/runs/event_hub.h"
#include "socket_app_fixture.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The hub events sent until "chat_error" or a quiet second, as (type, data).
std::vector<std::pair<std::string, json>> events_until_error(HubReceiver& rx) {
    std::vector<std::pair<std::string, json>> out;
    while (true) {
        auto item = rx.recv_for(1s);
        auto* ev = std::get_if<HubEventPtr>(&item);
        if (!ev) return out;
        out.emplace_back((*ev)->type, *(*ev)->data);
        if ((*ev)->type == "chat_error") return out;
    }
}

TEST(UserMessage, LandsInTheSameSessionEachTime) {
    SocketApp app;
    ASSERT_TRUE(store_user_message(*app.sessions, "web", "u1", "first"));
    ASSERT_TRUE(store_user_message(*app.sessions, "web", "u1", "second"));
    EXPECT_EQ(app.stored("web"), (std::vector<std::pair<std::string, std::string>>{{"user", "first"}, {"user", "second"}}));
    auto session = app.sessions->session_id_for_key("web");
    ASSERT_TRUE(session);
    EXPECT_EQ(app.sessions->get_or_create("web", "u1")->id, *session);
}

// A refused write comes back as the store's error; the mention that needed
// it is refused with that error and never acknowledged or delegated.
TEST(UserMessage, ARefusedWriteIsReportedAndTheMentionNotAcknowledged) {
    SocketApp app({.main_lane = true});
    app.sql("CREATE TRIGGER refuse_user BEFORE INSERT ON chat_messages WHEN NEW.role = 'user' "
            "BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
    auto refused = store_user_message(*app.sessions, "web", "u1", "hello");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().to_string().find("disk says no"), std::string::npos) << refused.error().to_string();

    auto rx = app.state.hub()->subscribe();
    dispatch_chat(app.state.chat_dispatch_parts(), json{{"type", "chat"}, {"data", {{"prompt", "<@a1> hello"}}}}, ChatSource::interface);
    auto events = events_until_error(rx);
    ASSERT_FALSE(events.empty());
    for (const auto& [type, data] : events) EXPECT_NE(type, "chat_ack") << data.dump();
    EXPECT_EQ(events.back().first, "chat_error");
    EXPECT_TRUE(events.back().second.value("error", "").starts_with("failed to store message: "))
        << events.back().second.dump();
    EXPECT_TRUE(app.stored("web").empty());
}

}  // namespace
}  // namespace orvo::server::test
