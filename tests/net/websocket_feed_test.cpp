// What a server WebSocket writes: frames of every length framed by the
// session itself, pings and the close among them, and the texts of an
// attached feed after what was queued before it.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/waitable.h"
#include "net_test_util.h"
#include "support/raw_ws_client.h"
#include "support/ws_test_client.h"

namespace orvo::net {
namespace {

using test::TestServer;
using test::WsTestClient;
using namespace std::chrono_literals;

// Texts pushed by the test; take() gives them in order.
class ListFeed final : public WsFeed {
public:
    void push(std::string text) {
        {
            std::lock_guard lk(mu_);
            items_.push_back(std::make_shared<const std::string>(std::move(text)));
        }
        wakers_->wake_all();
    }
    void end() {
        {
            std::lock_guard lk(mu_);
            ended_ = true;
        }
        wakers_->wake_all();
    }
    bool take(std::vector<std::shared_ptr<const std::string>>& out, std::size_t max) override {
        if (taking_.fetch_add(1) != 0) overlapped_ = true;
        std::lock_guard lk(mu_);
        taking_.fetch_sub(1);
        if (!items_.empty()) last_taker_ = std::this_thread::get_id();
        while (max-- > 0 && !items_.empty()) {
            out.push_back(std::move(items_.front()));
            items_.pop_front();
        }
        const bool more = !(ended_ && items_.empty());
        if (!more) {
            end_told_ = true;
            end_cv_.notify_all();
        }
        return more;
    }
    // Waits (generously) until a take() has told the session the feed ended.
    bool wait_end_told() {
        std::unique_lock lk(mu_);
        return end_cv_.wait_for(lk, std::chrono::seconds(60), [&] { return end_told_; });
    }
    core::WaitRegistration on_ready(std::function<void()> wake) override {
        return core::detail::register_wake(wakers_, std::move(wake));
    }
    // The thread of the last take() that found texts.
    std::thread::id last_taker() {
        std::lock_guard lk(mu_);
        return last_taker_;
    }
    // Two takes ran at once: the session let two threads into its writing.
    bool overlapped() const { return overlapped_; }

private:
    std::atomic<int> taking_{0};
    std::atomic<bool> overlapped_{false};
    std::thread::id last_taker_;
    std::mutex mu_;
    std::deque<std::shared_ptr<const std::string>> items_;
    bool ended_ = false;
    bool end_told_ = false;
    std::condition_variable end_cv_;
    std::shared_ptr<core::detail::WakeList> wakers_ = std::make_shared<core::detail::WakeList>();
};

Router router_with(WsCallbacks cb) {
    Router r;
    r.ws("/ws", [cb](Request&) { return WsUpgrade::accept(cb); });
    return r;
}

TEST(WebSocketWrites, FramesOfEveryLengthArriveIntactAndInOrder) {
    // Around each boundary of the frame header's length field.
    const std::vector<std::size_t> sizes = {0, 1, 125, 126, 127, 65'535, 65'536, 70'000, 1u << 20};
    auto payload = [](std::size_t n, std::size_t seed) {
        std::string s(n, '\0');
        for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
        return s;
    };
    WsCallbacks cb;
    cb.on_open = [&](const WsSessionPtr& s) {
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            if (i == 4) s->ping("between");
            if (i % 2 == 0) {
                s->send_text(payload(sizes[i], i));
            } else {
                s->send_binary(payload(sizes[i], i));
            }
        }
        s->close(4001, "all sent");
    };
    TestServer server(router_with(cb));
    WsTestClient ws(server.port(), "/ws");
    ASSERT_TRUE(ws.ok()) << ws.error().message;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        auto m = ws.next(20s);
        ASSERT_TRUE(m) << "message " << i << ": " << ws.error().message;
        EXPECT_EQ(m->binary, i % 2 == 1) << i;
        ASSERT_EQ(m->data.size(), sizes[i]) << i;
        EXPECT_TRUE(m->data == payload(sizes[i], i)) << i;
    }
    EXPECT_FALSE(ws.next(20s));
    EXPECT_EQ(ws.error().kind, WsError::Kind::Closed);
    EXPECT_EQ(ws.error().close_info.code, 4001);
    EXPECT_EQ(ws.error().close_info.reason, "all sent");
}

TEST(WebSocketWrites, AFeedFollowsWhatWasQueuedAndItsEndKeepsTheSession) {
    auto feed = std::make_shared<ListFeed>();
    WsSessionPtr held;
    std::mutex mu;
    WsCallbacks cb;
    cb.on_open = [&](const WsSessionPtr& s) {
        feed->push("queued in the feed before it was attached");
        s->send_text("welcome");
        s->attach_feed(feed);
        std::lock_guard lk(mu);
        held = s;
    };
    TestServer server(router_with(cb));
    WsTestClient ws(server.port(), "/ws");
    ASSERT_TRUE(ws.ok()) << ws.error().message;
    EXPECT_EQ(ws.next_text(20s), "welcome");
    EXPECT_EQ(ws.next_text(20s), "queued in the feed before it was attached");
    // Many texts from another thread arrive whole and in order.
    std::thread pusher([&] {
        for (int i = 0; i < 2000; ++i) feed->push("item " + std::to_string(i));
    });
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(ws.next_text(20s), "item " + std::to_string(i));
    pusher.join();
    // The end of the feed does not end the session.
    feed->end();
    ASSERT_TRUE(feed->wait_end_told());
    {
        std::lock_guard lk(mu);
        ASSERT_TRUE(held);
        EXPECT_TRUE(held->send_text("direct after the feed ended"));
    }
    EXPECT_EQ(ws.next_text(20s), "direct after the feed ended");
    ws.client().close(1000, "bye");
    EXPECT_FALSE(ws.next(20s));
    EXPECT_EQ(ws.error().kind, WsError::Kind::Closed);
}

TEST(WebSocketWrites, AnIdleSessionIsWrittenByTheThreadThatWakesItsFeed) {
    auto feed = std::make_shared<ListFeed>();
    WsCallbacks cb;
    cb.on_open = [&](const WsSessionPtr& s) {
        s->send_text("welcome");
        s->attach_feed(feed);
    };
    TestServer server(router_with(cb));
    test::RawWsClient ws(server.port(), "/ws");
    ASSERT_TRUE(ws.ok());
    ASSERT_EQ(ws.next_text(), "welcome");
    // Once none of the session's handlers runs (the last write's completion
    // may still be running when a text is read), a text pushed here is
    // taken and written by this thread, with no network thread woken.
    bool here = false;
    for (int i = 0; i < 500 && !here; ++i) {
        feed->push("text " + std::to_string(i));
        ASSERT_EQ(ws.next_text(), "text " + std::to_string(i));
        here = feed->last_taker() == std::this_thread::get_id();
        if (!here) std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(here);
    EXPECT_FALSE(feed->overlapped());
}

TEST(WebSocketWrites, FeedTextsAndDirectSendsFromManyThreadsArriveWholeAndEachInItsOrder) {
    auto feed = std::make_shared<ListFeed>();
    WsSessionPtr held;
    std::mutex mu;
    std::condition_variable opened;
    WsCallbacks cb;
    cb.on_open = [&](const WsSessionPtr& s) {
        s->attach_feed(feed);
        std::lock_guard lk(mu);
        held = s;
        opened.notify_all();
    };
    TestServer server(router_with(cb));
    WsTestClient ws(server.port(), "/ws");
    ASSERT_TRUE(ws.ok()) << ws.error().message;
    {
        std::unique_lock lk(mu);
        ASSERT_TRUE(opened.wait_for(lk, 60s, [&] { return held != nullptr; }));
    }
    constexpr int kPushers = 4, kEach = 300;
    std::vector<std::thread> threads;
    for (int p = 0; p < kPushers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) feed->push("p" + std::to_string(p) + ":" + std::to_string(i));
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) {
            held->send_text("d:" + std::to_string(i));
            if (i % 50 == 0) held->ping("p");
        }
    });
    std::map<std::string, int> next;
    for (int n = 0; n < (kPushers + 1) * kEach; ++n) {
        auto t = ws.next_text(20s);
        ASSERT_TRUE(t) << "after " << n << " texts: " << ws.error().message;
        const auto colon = t->find(':');
        ASSERT_NE(colon, std::string::npos) << *t;
        const auto tag = t->substr(0, colon);
        ASSERT_EQ(t->substr(colon + 1), std::to_string(next[tag]++)) << tag;
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(next.size(), static_cast<std::size_t>(kPushers + 1));
    EXPECT_FALSE(feed->overlapped());
    ws.client().close(1000, "bye");
    EXPECT_FALSE(ws.next(20s));
    std::lock_guard lk(mu);
    held.reset();
}

TEST(WebSocketWrites, AClientThatStopsReadingBacksUpIntoTheFeedNotTheSession) {
    auto feed = std::make_shared<ListFeed>();
    WsCallbacks cb;
    cb.on_open = [&](const WsSessionPtr& s) { s->attach_feed(feed); };
    ServerOptions opts;
    opts.ws_max_queued_messages = 8;
    TestServer server(router_with(cb), opts);
    test::RawWsClient slow(server.port(), "/ws", 4096);
    ASSERT_TRUE(slow.ok());
    // Far more than the socket buffers and the session's queue hold; the
    // session takes from the feed only as it can write, and is not closed.
    const std::string pad(16 * 1024, 'p');
    constexpr int kTexts = 400;
    for (int i = 0; i < kTexts; ++i) feed->push(std::to_string(i) + ":" + pad);
    for (int i = 0; i < kTexts; ++i) {
        auto t = slow.next_text();
        ASSERT_TRUE(t) << "the socket ended after " << i << " texts";
        ASSERT_EQ(t->substr(0, t->find(':')), std::to_string(i));
    }
}

}  // namespace
}  // namespace orvo::net
