// The Yamux server session against raw frames written and read by hand.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

#include "comm/tunnel/yamux_frame.h"
#include "comm/tunnel/yamux_session.h"
#include "support/eventually.h"
#include "support/yamux_peer.h"

namespace orvo::comm {
namespace {

using namespace yamux;
using test::eventually;
using test::RawFrame;
using test::RawYamuxPeer;

constexpr auto kData = FrameType::Data;
constexpr auto kWindow = FrameType::WindowUpdate;

// accept() driven by a thread of its own, as the tunnel does.
struct Accepting {
    std::shared_ptr<YamuxSession> session;
    std::mutex mu;
    std::deque<std::shared_ptr<YamuxStream>> streams;
    std::optional<std::expected<void, std::string>> result;
    std::thread loop;

    explicit Accepting(std::shared_ptr<ByteTransport> t, YamuxOptions o = {}) : session(YamuxSession::create(t, o)) {
        loop = std::thread([this] {
            for (;;) {
                auto s = session->accept();
                std::lock_guard lk(mu);
                if (!s) {
                    result = std::unexpected(s.error());
                    return;
                }
                if (!*s) {
                    result = std::expected<void, std::string>();
                    return;
                }
                streams.push_back(std::move(*s));
            }
        });
    }
    ~Accepting() {
        session->close();
        loop.join();
    }
    std::shared_ptr<YamuxStream> take() {
        std::shared_ptr<YamuxStream> s;
        eventually([&] {
            std::lock_guard lk(mu);
            if (streams.empty()) return false;
            s = streams.front();
            streams.pop_front();
            return true;
        });
        return s;
    }
    std::optional<std::expected<void, std::string>> ended() {
        std::optional<std::expected<void, std::string>> r;
        eventually([&] {
            std::lock_guard lk(mu);
            r = result;
            return r.has_value();
        });
        return r;
    }
};

bool is(const std::optional<RawFrame>& f, FrameType type, std::uint16_t flags, std::uint32_t id) {
    return f && f->header.type == static_cast<std::uint8_t>(type) && f->header.flags == flags &&
           f->header.stream_id == id;
}

std::string read_n(YamuxStream& s, std::size_t n) {
    std::string out;
    char buf[4096];
    while (out.size() < n) {
        auto got = s.read(buf, std::min(sizeof buf, n - out.size()));
        if (!got || *got == 0) break;
        out.append(buf, *got);
    }
    return out;
}

// Opens stream `id` and takes the session's ACK.
std::shared_ptr<YamuxStream> open(RawYamuxPeer& peer, Accepting& acc, std::uint32_t id) {
    peer.send(kWindow, kSyn, id, 0);
    EXPECT_TRUE(is(peer.next(), kWindow, kAck, id));
    return acc.take();
}

TEST(YamuxSession, AcceptsAStreamAndCarriesDataBothWays) {
    RawYamuxPeer peer;
    Accepting acc(peer.transport);
    auto s = open(peer, acc, 1);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->id(), 1u);
    peer.send(kData, 0, 1, 5, "hello");
    EXPECT_EQ(read_n(*s, 5), "hello");
    ASSERT_TRUE(s->write("world"));
    auto f = peer.next();
    ASSERT_TRUE(is(f, kData, 0, 1));
    EXPECT_EQ(f->body, "world");
}

TEST(YamuxSession, ASynOnADataFrameCarriesItsPayload) {
    RawYamuxPeer peer;
    Accepting acc(peer.transport);
    peer.send(kData, kSyn, 3, 3, "abc");
    EXPECT_TRUE(is(peer.next(), kWindow, kAck, 3));
    auto s = acc.take();
    EXPECT_EQ(read_n(*s, 3), "abc");
}

TEST(YamuxSession, WritesStopAtThePeersWindowAndGoOnAfterAnUpdate) {
    RawYamuxPeer peer;
    Accepting acc(peer.transport);
    auto s = open(peer, acc, 1);
    const std::string payload(kInitialWindow + 40'000, 'x');
    std::thread writer([&] { EXPECT_TRUE(s->write(payload)); });
    std::size_t got = 0;
    while (got < kInitialWindow) {
        auto f = peer.next();
        ASSERT_TRUE(is(f, kData, 0, 1));
        EXPECT_LE(f->body.size(), 16u * 1024u);
        got += f->body.size();
    }
    EXPECT_EQ(got, kInitialWindow);
    EXPECT_FALSE(peer.next(std::chrono::milliseconds(200))) << "wrote past the window";
    peer.send(kWindow, 0, 1, 40'000);
    while (got < payload.size()) {
        auto f = peer.next();
        ASSERT_TRUE(is(f, kData, 0, 1));
        got += f->body.size();
    }
    writer.join();
    EXPECT_EQ(got, payload.size());
}

TEST(YamuxSession, ASynMayGrantMoreThanTheInitialWindow) {
    RawYamuxPeer peer;
    Accepting acc(peer.transport);
    peer.send(kWindow, kSyn, 1, 16'384);
    EXPECT_TRUE(is(peer.next(), kWindow, kAck, 1));
    auto s = acc.take();
    std::thread writer([&] { EXPECT_TRUE(s->write(std::string(kInitialWindow + 16'384, 'y'))); });
    std::size_t got = 0;
    while (got < kInitialWindow + 16'384) {
        auto f = peer.next();
        ASSERT_TRUE(f);
        got += f->body.size();
    }
    writer.join();
}

TEST(YamuxSession, ReadingCreditsThePeerBack) {
    RawYamuxPeer peer;
    Accepting acc(peer.transport);
    auto s = open(peer, acc, 1);
    const std::string chunk(16'384, 'z');
    for (std::uint32_t sent = 0; sent < kInitialWindow; sent += chunk.size()) peer.send(kData, 0, 1, chunk.size(), chunk);
    EXPECT_EQ(read_n(*s, kInitialWindow / 2).size(), kInitialWindow / 2);
    auto f = peer.next();
    ASSERT_TRUE(is(f, kWindow, 0, 1));
    EXPECT_EQ(f->header.length, kInitialWindow / 2);
    // The credit is real: another half window is taken without complaint.
    for (std::uint32_t sent = 0; sent < kInitialWindow / 2; sent += chunk.size()) peer.send(kData, 0, 1, chunk.size(), chunk);
    EXPECT_EQ(read_n(*s, kInitialWindow).size(), kInitialWindow);
}

TEST(YamuxSession, DataPastTheWindowIsAProtocolError) {
    RawYamuxPeer peer;
    Accepting acc(peer.transport);
    auto s = open(peer, acc, 1);
    const std::string chunk(16'384, 'z');
    for (std::uint32_t sent = 0; sent < kInitialWindow; sent += chunk.size()) peer.send(kData, 0, 1, chunk.size(), chunk);
    peer.send(kData, 0, 1, 1, "!");
    auto f = peer.next();
    ASSERT_TRUE(is(f, FrameType::GoAway, 0, 0));
    EXPECT_EQ(f->header.length, kGoAwayProtocolError);
    auto r = acc.ended();
    ASSERT_TRUE(r && !*r);
    EXPECT_EQ(r->error(), "protocol error: stream 1 sent past its window");
    // What was received before stays readable, then the end.
    EXPECT_EQ(read_n(*s, kInitialWindow + 10).size(), kInitialWindow);
}

TEST(YamuxSession, FinEndsOneDirectionAndBothEndTheStream) {
    RawYamuxPeer peer;
    Accepting acc(peer.transport);
    auto s = open(peer, acc, 1);
    peer.send(kData, kFin, 1, 2, "ok");
    EXPECT_EQ(read_n(*s, 10), "ok");
    char c;
    auto end = s->read(&c, 1);
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, 0u);
    ASSERT_TRUE(s->write("still"));  // our direction is open
    EXPECT_EQ(peer.next()->body, "still");
    EXPECT_EQ(acc.session->open_streams(), 1u);
    ASSERT_TRUE(s->close_write());
    EXPECT_TRUE(is(peer.next(), kWindow, kFin, 1));
    EXPECT_EQ(acc.session->open_streams(), 0u);
    EXPECT_FALSE(s->write("late"));
}

TEST(YamuxSession, RstFailsReadsAndWrites) {
    RawYamuxPeer peer;
    Accepting acc(peer.transport);
    auto s = open(peer, acc, 1);
    peer.send(kWindow, kRst, 1, 0);
    char c;
    EXPECT_TRUE(eventually([&] { return !s->read(&c, 1).has_value(); }));
    EXPECT_FALSE(s->write("x"));
    EXPECT_EQ(acc.session->open_streams(), 0u);
}

TEST(YamuxSession, AStreamLeftWithoutClosingIsReset) {
    RawYamuxPeer peer;
    Accepting acc(peer.transport);
    open(peer, acc, 1).reset();
    EXPECT_TRUE(is(peer.next(), kWindow, kRst, 1));
    { auto dropped = open(peer, acc, 3); }
    EXPECT_TRUE(is(peer.next(), kWindow, kRst, 3));
}

TEST(YamuxSession, The513thStreamIsRefusedUntilOneCloses) {
    // Left after the session ends: their resets would fill a socket nobody reads.
    std::vector<std::shared_ptr<YamuxStream>> open_ones;
    RawYamuxPeer peer;
    Accepting acc(peer.transport);
    std::uint32_t id = 1;
    for (int i = 0; i < 512; ++i, id += 2) open_ones.push_back(open(peer, acc, id));
    EXPECT_EQ(acc.session->open_streams(), 512u);
    peer.send(kWindow, kSyn, id, 0);
    EXPECT_TRUE(is(peer.next(), kWindow, kRst, id));
    // Data for the refused stream is dropped without harm.
    peer.send(kData, 0, id, 3, "abc");
    id += 2;
    peer.send(kWindow, kRst, 1, 0);
    EXPECT_TRUE(eventually([&] { return acc.session->open_streams() == 511; }));
    EXPECT_TRUE(open(peer, acc, id));
}

TEST(YamuxSession, PingsAreAnsweredWithTheirValue) {
    RawYamuxPeer peer;
    Accepting acc(peer.transport);
    peer.send(FrameType::Ping, kSyn, 0, 0xdeadbeef);
    auto f = peer.next();
    ASSERT_TRUE(is(f, FrameType::Ping, kAck, 0));
    EXPECT_EQ(f->header.length, 0xdeadbeefu);
    peer.send(FrameType::Ping, kAck, 0, 5);  // an answer needs none
    peer.send(FrameType::Ping, kSyn, 0, 6);
    EXPECT_EQ(peer.next()->header.length, 6u);
}

TEST(YamuxSession, AfterGoAwayOpenStreamsGoOnAndNewOnesAreRefused) {
    RawYamuxPeer peer;
    Accepting acc(peer.transport);
    auto s = open(peer, acc, 1);
    peer.send(FrameType::GoAway, 0, 0, kGoAwayNormal);
    peer.send(kWindow, kSyn, 3, 0);
    EXPECT_TRUE(is(peer.next(), kWindow, kRst, 3));
    peer.send(kData, 0, 1, 4, "more");
    EXPECT_EQ(read_n(*s, 4), "more");
    peer.finish();
    auto r = acc.ended();
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r) << r->error();
}

TEST(YamuxSession, TheTransportsEndEndsTheSessionInOrder) {
    RawYamuxPeer peer;
    Accepting acc(peer.transport);
    auto s = open(peer, acc, 1);
    peer.send(kData, 0, 1, 4, "tail");
    peer.finish();
    auto r = acc.ended();
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(read_n(*s, 100), "tail");
    EXPECT_FALSE(s->write("x"));
}

TEST(YamuxSession, ProtocolErrorsSendGoAwayAndFail) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
    };
    const Case cases[] = {
        {"version", encode_header({1, 1, kSyn, 1, 0}), "protocol error: unsupported version 1"},
        {"type", encode_header({0, 9, 0, 0, 0}), "protocol error: unknown frame type 9"},
        {"even id", encode_frame(kWindow, kSyn, 2, 0), "protocol error: stream 2 opened by the wrong side"},
        {"session id", encode_frame(kData, kSyn, 0, 0), "protocol error: stream frame on the session id"},
        {"reused id", encode_frame(kWindow, kSyn, 5, 0) + encode_frame(kWindow, kSyn, 5, 0),
         "protocol error: stream id 5 reused"},
        {"lower id", encode_frame(kWindow, kSyn, 7, 0) + encode_frame(kWindow, kSyn, 5, 0),
         "protocol error: stream id 5 reused"},
        {"huge frame", encode_header({0, 0, 0, 1, kInitialWindow + 1}), "protocol error: data frame of 262145 bytes"},
        {"window overflow", encode_frame(kWindow, kSyn, 1, 0) + encode_frame(kWindow, 0, 1, 0xffffffffu),
         "protocol error: window overflow on stream 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawYamuxPeer peer;
        Accepting acc(peer.transport);
        peer.send(c.bytes);
        std::optional<RawFrame> f;
        do f = peer.next();
        while (f && f->header.type != static_cast<std::uint8_t>(FrameType::GoAway));
        ASSERT_TRUE(f);
        EXPECT_EQ(f->header.length, kGoAwayProtocolError);
        auto r = acc.ended();
        ASSERT_TRUE(r && !*r);
        EXPECT_EQ(r->error(), c.error);
        EXPECT_TRUE(peer.at_end());
    }
}

TEST(YamuxSession, AFrameSplitAcrossReadsIsPutTogether) {
    RawYamuxPeer peer;
    Accepting acc(peer.transport);
    std::string bytes = encode_frame(kData, kSyn, 1, 6, "abcdef");
    for (char c : bytes) {
        peer.send(std::string_view(&c, 1));
        std::this_thread::yield();
    }
    EXPECT_TRUE(is(peer.next(), kWindow, kAck, 1));
    EXPECT_EQ(read_n(*acc.take(), 6), "abcdef");
}

TEST(YamuxSession, AHeadReadWaitsNoLongerThanItsDeadline) {
    RawYamuxPeer peer;
    Accepting acc(peer.transport);
    auto s = open(peer, acc, 1);
    char c;
    auto r = s->read(&c, 1, std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "timed out");
}

}  // namespace
}  // namespace orvo::comm
