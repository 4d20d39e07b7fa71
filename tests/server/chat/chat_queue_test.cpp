// A chat message between its acknowledgement and its run: queued in the
// database before the client hears "accepted", forgotten once the run has
// stored it (or was stopped before it started), and put into its
// conversation by the next start when the program ended in between.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/time.h"
#include "db/chat_queries.h"
#include "db/chat_queue_queries.h"
#include "server/chat/chat_queue.h"
#include "server/startup/recovery.h"
#include "socket_app_fixture.h"
#include "support/eventually.h"
#include "support/fake_provider.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

struct QueueServer : SocketApp {
    QueueServer() : SocketApp({.main_lane = true, .backoff_base = std::chrono::milliseconds(1)}) {
        state.providers()->replace({provider});
        serve();
    }

    std::vector<db::QueuedChatMessage> queued() const {
        auto rows = db::list_queued_chat_messages(*store);
        EXPECT_TRUE(rows) << rows.error().to_string();
        return rows ? *rows : std::vector<db::QueuedChatMessage>{};
    }

    std::shared_ptr<agent::test::ScriptedProvider> provider = std::make_shared<agent::test::ScriptedProvider>();
};

agent::test::Script hanging(std::string text) {
    agent::test::Script s;
    s.events.push_back(ai::StreamEvent::thinking_delta(std::move(text)));
    s.hold_open = true;
    return s;
}

using Conversation = std::vector<std::pair<std::string, std::string>>;

TEST(ChatQueue, AnAcceptedMessageStaysQueuedUntilItsRunHasStoredIt) {
    QueueServer srv;
    srv.provider->push(hanging("one"));
    srv.provider->push(hanging("two"));
    auto c = srv.session();
    // Two runs of the main bot at a time: the third message waits.
    for (auto s : {"q1", "q2", "q3"}) {
        c->send(json{{"type", "chat"}, {"data", {{"prompt", std::string("Work in ") + s}, {"session_id", s}}}}.dump());
    }
    int acks = 0;
    int thinking = 0;
    frames_until(*c, [&](const json& f) {
        acks += is_type(f, "chat_ack");
        thinking += is_type(f, "thinking");
        return acks == 3 && thinking == 2;
    });
    // The two running runs stored their messages; the waiting one is queued.
    ASSERT_TRUE(orvo::test::eventually([&] { return srv.queued().size() == 1; })) << srv.queued().size();
    auto rows = srv.queued();
    EXPECT_EQ(rows[0].session_key, "q3");
    EXPECT_EQ(rows[0].content, "Work in q3");
    EXPECT_EQ(srv.stored("q1"), (Conversation{{"user", "Work in q1"}}));
    EXPECT_TRUE(srv.stored("q3").empty());

    // Stopped before its turn, the waiting run is told so and its row goes.
    c->send(R"({"type":"cancel_all"})");
    frames_until(*c, [](const json& f) { return is_type(f, "chat_cancelled") && f["data"]["session_id"] == "q3"; });
    ASSERT_TRUE(orvo::test::eventually([&] { return srv.queued().empty(); }));
    EXPECT_TRUE(srv.stored("q3").empty());
    EXPECT_EQ(srv.provider->calls(), 2u);
}

TEST(ChatQueue, AMessageThatCannotBeQueuedIsRefusedNotAcknowledged) {
    QueueServer srv;
    srv.sql("DROP TABLE queued_chat_messages");
    auto c = srv.session();
    c->send(R"({"type":"chat","data":{"prompt":"Remember this","session_id":"lost"}})");
    auto frames = frames_until(*c, [](const json& f) { return is_type(f, "chat_error"); });
    ASSERT_EQ(frames.size(), 1u) << json(frames).dump();
    EXPECT_EQ(frames[0]["data"]["session_id"], "lost");
    EXPECT_TRUE(frames[0]["data"]["error"].get<std::string>().starts_with("failed to store message: "))
        << frames[0].dump();
    // Nothing else follows, and no run started.
    c->send(R"({"type":"ping"})");
    auto next = frames_until(*c, [](const json& f) { return is_type(f, "pong"); });
    EXPECT_EQ(next.size(), 1u) << json(next).dump();
    EXPECT_EQ(srv.provider->calls(), 0u);
    EXPECT_EQ(srv.state.run_registry()->size(), 0u);
}

TEST(ChatQueue, TheNextStartPutsEveryQueuedMessageIntoItsConversationOnce) {
    QueueServer srv;
    auto queue = [&](const std::string& key, const std::string& text, std::vector<ai::ImageContent> images = {}) {
        auto id = queue_user_message(*srv.store, key, "", text, images);
        EXPECT_TRUE(id) << id.error().to_string();
        return id ? *id : std::string();
    };
    queue("s1", "first");
    queue("s2", "look", {ai::ImageContent{"image/png", "iVBORw0KGgo="}});
    queue("s1", "second");
    // A run stored this one, and the program ended before the row went.
    queue("s3", "stored already");
    auto s3 = srv.sessions->get_or_create("s3", "");
    ASSERT_TRUE(s3);
    ASSERT_TRUE(srv.sessions->append_message(s3->id, "user", "stored already", std::nullopt, std::nullopt,
                                             std::nullopt));

    EXPECT_EQ(restore_queued_messages(srv.store), 4u);
    EXPECT_TRUE(srv.queued().empty());
    EXPECT_EQ(srv.stored("s1"), (Conversation{{"user", "first"}, {"user", "second"}}));
    EXPECT_EQ(srv.stored("s2"), (Conversation{{"user", "look"}}));
    EXPECT_EQ(srv.stored("s3"), (Conversation{{"user", "stored already"}}));
    auto s2 = srv.sessions->session_id_for_key("s2");
    ASSERT_TRUE(s2);
    auto rows = db::get_chat_messages(*srv.store, srv.sessions->resolve_chat_id(*s2));
    ASSERT_TRUE(rows && rows->size() == 1u);
    ASSERT_TRUE((*rows)[0].metadata);
    auto meta = json::parse(*(*rows)[0].metadata);
    EXPECT_EQ(meta["images"].size(), 1u) << meta.dump();

    // Each such chat is then marked as not answered.
    note_interrupted_chats(*srv.store, core::now_unix());
    for (auto key : {"s1", "s2", "s3"}) {
        auto conv = srv.stored(key);
        ASSERT_FALSE(conv.empty());
        EXPECT_EQ(conv.back(), (std::pair<std::string, std::string>{"assistant", std::string(kInterruptedChatNote)}))
            << key;
    }
    // A second start finds nothing left.
    EXPECT_EQ(restore_queued_messages(srv.store), 0u);
    EXPECT_EQ(srv.stored("s1").size(), 3u);
}

}  // namespace
}  // namespace orvo::server::test
