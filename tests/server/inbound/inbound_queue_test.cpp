// The bounded queue inbound cloud messages wait in: its workers take them in
// order, a message that finds the queue full is refused and logged, and the
// queue takes messages again once there is room.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "server/inbound/inbound_queue.h"
#include "support/eventually.h"
#include "support/log_capture.h"

namespace orvo::server::test {
namespace {

comm::CommMessage message(std::string content) {
    comm::CommMessage m;
    m.topic = "dm";
    m.conversation_id = "conv-" + content;
    m.content = std::move(content);
    return m;
}

// A handler that holds each message until the test lets it go.
struct Gate {
    std::mutex mu;
    std::condition_variable opened;
    bool open = false;
    std::vector<std::string> started;
    std::vector<std::string> handled;

    void handle(comm::CommMessage m) {
        std::unique_lock lk(mu);
        started.push_back(m.content);
        opened.wait(lk, [this] { return open; });
        handled.push_back(m.content);
    }
    void let_go() {
        {
            std::lock_guard lk(mu);
            open = true;
        }
        opened.notify_all();
    }
    std::size_t started_count() {
        std::lock_guard lk(mu);
        return started.size();
    }
    std::vector<std::string> handled_now() {
        std::lock_guard lk(mu);
        return handled;
    }
};

TEST(InboundQueue, AFullQueueRefusesTheNextMessageAndSaysSo) {
    orvo::test::LogCapture logs;
    auto gate = std::make_shared<Gate>();
    InboundQueue queue(2, 1, [gate](comm::CommMessage m) { gate->handle(std::move(m)); });
    ASSERT_TRUE(queue.offer(message("a")));
    // The one worker holds "a"; two more fit in the queue.
    ASSERT_TRUE(orvo::test::eventually([&] { return gate->started_count() == 1; }));
    EXPECT_TRUE(queue.offer(message("b")));
    EXPECT_TRUE(queue.offer(message("c")));
    EXPECT_FALSE(queue.offer(message("d")));
    const std::string text = logs.text();
    EXPECT_EQ(orvo::test::LogCapture::count(text, "inbound message refused: too many messages are waiting"), 1u)
        << text;
    EXPECT_NE(text.find("conv-d"), std::string::npos) << text;

    gate->let_go();
    ASSERT_TRUE(orvo::test::eventually([&] { return gate->handled_now().size() == 3; }));
    EXPECT_EQ(gate->handled_now(), (std::vector<std::string>{"a", "b", "c"}));
    // Room again: the next message is taken.
    EXPECT_TRUE(queue.offer(message("e")));
    ASSERT_TRUE(orvo::test::eventually([&] { return gate->handled_now().size() == 4; }));
    EXPECT_EQ(gate->handled_now().back(), "e");
}

// Several workers handle messages side by side, never more than there are.
TEST(InboundQueue, WorkersHandleMessagesSideBySide) {
    auto gate = std::make_shared<Gate>();
    InboundQueue queue(8, 3, [gate](comm::CommMessage m) { gate->handle(std::move(m)); });
    for (const char* c : {"1", "2", "3", "4", "5"}) ASSERT_TRUE(queue.offer(message(c)));
    ASSERT_TRUE(orvo::test::eventually([&] { return gate->started_count() == 3; }));
    EXPECT_EQ(gate->started_count(), 3u);
    gate->let_go();
    ASSERT_TRUE(orvo::test::eventually([&] { return gate->handled_now().size() == 5; }));
}

}  // namespace
}  // namespace orvo::server::test
