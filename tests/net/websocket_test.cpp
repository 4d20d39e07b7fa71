// WebSocket routes of HttpServer, talked to by WsClient (and, where the
// client must misbehave, by a raw socket speaking the handshake).
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include <sys/socket.h>

#include "net/http_client.h"
#include "net/ws_client.h"
#include "net_test_util.h"
#include "support/orvo_process.h"
#include "support/ws_test_client.h"

namespace orvo::net {
namespace {

using test::TestServer;
using test::WsTestClient;
using namespace std::chrono_literals;

// Each reply keeps the kind of its message, text for text and binary for binary, so a test can
// check the flag as well as the bytes.
WsCallbacks echo_callbacks() {
    WsCallbacks cb;
    cb.on_message = [](const WsSessionPtr& s, WsMessage m) {
        if (m.binary) {
            s->send_binary(std::move(m.data));
        } else {
            s->send_text(std::move(m.data));
        }
    };
    return cb;
}

// Every upgrade gets its own callbacks and they capture nothing, so echo sessions share no state.
Router echo_router() {
    Router r;
    r.ws("/ws/echo", [](Request&) { return WsUpgrade::accept(echo_callbacks()); });
    return r;
}

TEST(WebSocket, EchoesTextAndBinaryInOrder) {
    TestServer server(echo_router());
    WsTestClient ws(server.port(), "/ws/echo");
    ASSERT_TRUE(ws.ok()) << ws.error().message;
    ASSERT_TRUE(ws.send("hello \xE2\x82\xAC"));
    auto m = ws.next();
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->binary);
    EXPECT_EQ(m->data, "hello \xE2\x82\xAC");
    // The explicit length keeps the leading zero byte; built from the literal alone, the string
    // would end at once and be empty.
    std::string bin("\x00\x01\x02\xFF", 4);
    ASSERT_TRUE(ws.send_binary(bin));
    m = ws.next();
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->binary);
    EXPECT_EQ(m->data, bin);
    // More than 65,535 bytes, the most a frame's 16-bit length field can state.
    std::string big(200'000, 'z');
    ASSERT_TRUE(ws.send(big));
    EXPECT_EQ(ws.next_text(), big);
    // All 100 are sent before the first reply is read, so replies pile up and comparing each with
    // its index checks their order.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(ws.send(std::to_string(i)));
    for (int i = 0; i < 100; ++i) ASSERT_EQ(ws.next_text(), std::to_string(i));
    // A ping must not show up as a message: the next text read has to be the one sent after it.
    ASSERT_TRUE(ws.client().ping("p"));
    ASSERT_TRUE(ws.send("after ping"));
    EXPECT_EQ(ws.next_text(), "after ping");
    auto closed = ws.client().close(1000, "done");
    ASSERT_TRUE(closed) << closed.error().message;
    EXPECT_FALSE(ws.next());
    EXPECT_EQ(ws.error().kind, WsError::Kind::Closed);
    EXPECT_EQ(ws.error().close_info.code, 1000);
}

// `inside` counts the handlers running now and `most` keeps the highest count seen, so a final 1
// means no two ever overlapped. Both are declared before the server, so they outlive the handlers
// that refer to them.
TEST(WebSocket, HandlesMessagesOneAtATimeOffTheNetworkThread) {
    std::atomic<int> inside{0}, most{0};
    Router r;
    r.ws("/ws/slow", [&](Request&) {
        WsCallbacks cb;
        cb.on_message = [&](const WsSessionPtr& s, WsMessage m) {
            int now = ++inside;
            int prev = most.load();
            // Raises `most` to `now` without a lock. A failed exchange reloads `prev`, so the loop
            // ends once the value is stored or another thread has stored one at least as high:
            // with now = 2, finding 3 there stops it.
            while (now > prev && !most.compare_exchange_weak(prev, now)) {
            }
            // The pause widens the window in which a second handler could overlap. Handled one by
            // one, 100 messages take at least 200 ms, which leaves work pending while the HTTP
            // request is made.
            std::this_thread::sleep_for(2ms);
            --inside;
            s->send_text(m.data);
        };
        return WsUpgrade::accept(std::move(cb));
    });
    r.get("/ping", [](Request&) { return Response::text(200, "pong"); });
    // With a single network thread, a handler sleeping on that thread would hold up the other
    // connections too.
    TestServer server(std::move(r), {.network_threads = 1});
    WsTestClient ws(server.port(), "/ws/slow");
    ASSERT_TRUE(ws.ok());
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(ws.send("m" + std::to_string(i)));
    // While the socket's handler works through its queue, HTTP still answers.
    HttpClient http;
    auto pong = http.get(server.url("/ping"));
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->body, "pong");
    for (int i = 0; i < 100; ++i) ASSERT_EQ(ws.next_text(), "m" + std::to_string(i));
    EXPECT_EQ(most.load(), 1);
}

// The pointer is captured as it is, so the promise must outlive the router's use. A promise can be
// set only once, so a router given one can serve a single upgrade request.
Router origin_router(std::promise<std::string>* seen_origin = nullptr) {
    Router r;
    r.ws("/ws/app/{agent_id}", [seen_origin](Request& req) {
        auto origin = req.header("origin");
        if (seen_origin) seen_origin->set_value(origin ? std::string(*origin) : "<none>");
        // A missing origin also compares unequal and gets the 403.
        if (origin != "http://localhost:27895") return WsUpgrade::refuse(Response::text(403, "origin not allowed"));
        WsCallbacks cb;
        cb.on_open = [](const WsSessionPtr& s) {
            // The greeting is built from the request the session holds, which shows that path
            // parameter, peer address and headers can still be read once the socket is open.
            const auto& up = s->request();
            s->send_text("hello " + up.param("agent_id") + " from " + up.peer_address + " via " +
                         std::string(up.header("origin").value_or("")));
        };
        return WsUpgrade::accept(std::move(cb));
    });
    return r;
}

TEST(WebSocket, TheUpgradeRequestIsVisibleBeforeAccepting) {
    TestServer server(origin_router());
    WsTestClient ws(server.port(), "/ws/app/bot7", {{"Origin", "http://localhost:27895"}});
    ASSERT_TRUE(ws.ok()) << ws.error().message;
    EXPECT_EQ(ws.next_text(), "hello bot7 from 127.0.0.1 via http://localhost:27895");
}

TEST(WebSocket, AnUpgradeCanBeRefusedWithAStatus) {
    std::promise<std::string> seen;
    TestServer server(origin_router(&seen));
    WsTestClient ws(server.port(), "/ws/app/bot7", {{"Origin", "https://evil.example"}});
    ASSERT_FALSE(ws.ok());
    EXPECT_EQ(ws.error().kind, WsError::Kind::Refused) << ws.error().message;
    EXPECT_EQ(ws.error().http_status, 403);
    // The route sets the promise before it returns the refusal, so once the client has its 403
    // this get() does not wait.
    EXPECT_EQ(seen.get_future().get(), "https://evil.example");
}

TEST(WebSocket, MiddlewareRunsForUpgradesAndPlainGetsAnswer426) {
    Router r = echo_router();
    // Answers without calling next() when the header is present, so the WebSocket route is not
    // reached. The test sends "X-Blocked" and looks up "x-blocked", so it also relies on header
    // names matching whatever their case.
    r.use([](Request& req, const Next& next) {
        if (req.header("x-blocked")) return Response::text(401, "blocked");
        return next(req);
    });
    TestServer server(std::move(r));
    WsTestClient blocked(server.port(), "/ws/echo", {{"X-Blocked", "1"}});
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error().http_status, 401);
    WsTestClient fine(server.port(), "/ws/echo");
    ASSERT_TRUE(fine.ok());

    HttpClient http;
    // Three misses with three statuses: a GET without the upgrade headers gets 426, a POST to a
    // path that has only a WebSocket route gets 405, and an upgrade on an unknown path gets 404.
    auto plain = http.get(server.url("/ws/echo"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 426);
    auto wrong = http.send(HttpRequest::post_json(server.url("/ws/echo"), "{}"));
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 405);
    auto missing = WsClient::connect("ws://127.0.0.1:" + std::to_string(server.port()) + "/ws/none");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().http_status, 404);
}

// on_open hands the session out through a promise, and the test then uses it from its own threads,
// outside any callback.
TEST(WebSocket, SessionsSendFromOtherTasksAndReportClosing) {
    std::promise<WsSessionPtr> opened;
    std::promise<WsCloseInfo> closed;
    Router r;
    r.ws("/ws/push", [&](Request&) {
        WsCallbacks cb;
        cb.on_open = [&](const WsSessionPtr& s) { opened.set_value(s); };
        cb.on_close = [&](const WsSessionPtr& s, const WsCloseInfo& info) {
            // By the time on_close runs the session must already count as closed, so a callback
            // that checks is_open() does not try to send.
            EXPECT_FALSE(s->is_open());
            closed.set_value(info);
        };
        return WsUpgrade::accept(std::move(cb));
    });
    TestServer server(std::move(r));
    WsTestClient ws(server.port(), "/ws/push");
    ASSERT_TRUE(ws.ok());
    auto session = opened.get_future().get();
    std::vector<std::thread> pushers;
    for (int t = 0; t < 4; ++t) {
        pushers.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) EXPECT_TRUE(session->send_text("t" + std::to_string(t)));
        });
    }
    for (auto& p : pushers) p.join();
    // The order between the four threads is not fixed, so texts are counted by tag: 4 threads of
    // 25 make the 100 reads.
    std::map<std::string, int> counts;
    for (int i = 0; i < 100; ++i) {
        auto m = ws.next_text();
        ASSERT_TRUE(m);
        ++counts[*m];
    }
    // Comparing the whole map also catches a garbled text, which would appear as an extra key.
    EXPECT_EQ(counts, (std::map<std::string, int>{{"t0", 25}, {"t1", 25}, {"t2", 25}, {"t3", 25}}));

    ws.close(4000);
    auto fut = closed.get_future();
    ASSERT_EQ(fut.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(fut.get().code, 4000);
    // Sending on a closed session reports false, so a holder that kept the pointer learns of the
    // closing from the result.
    EXPECT_FALSE(session->send_text("too late"));
}

TEST(WebSocket, TheServerCanCloseWithACode) {
    Router r;
    r.ws("/ws/bye", [](Request&) {
        WsCallbacks cb;
        // Closes from inside the message handler; the client must get both code and reason, and
        // afterwards its own sends fail.
        cb.on_message = [](const WsSessionPtr& s, WsMessage) { s->close(4001, "bye"); };
        return WsUpgrade::accept(std::move(cb));
    });
    TestServer server(std::move(r));
    WsTestClient ws(server.port(), "/ws/bye");
    ASSERT_TRUE(ws.ok());
    ASSERT_TRUE(ws.send("close me"));
    EXPECT_FALSE(ws.next());
    EXPECT_EQ(ws.error().kind, WsError::Kind::Closed);
    EXPECT_EQ(ws.error().close_info.code, 4001);
    EXPECT_EQ(ws.error().close_info.reason, "bye");
    EXPECT_FALSE(ws.client().is_open());
    EXPECT_FALSE(ws.client().send_text("x"));
}

// One masked client frame: `head` is the first byte (FIN and opcode).
std::string client_frame(std::uint8_t head, std::string_view payload) {
    std::string f;
    f += static_cast<char>(head);
    // The second byte holds the mask flag 0x80 and a 7-bit length. Up to 125 fits there; 126
    // announces a 16-bit length and 127 a 64-bit one. So 65 gives C1, 1,000 gives FE 03 E8, and
    // 70,000 gives FF 00 00 00 00 00 01 11 70.
    const std::uint64_t n = payload.size();
    if (n < 126) {
        f += static_cast<char>(0x80 | n);
    } else if (n <= 0xFFFF) {
        f += static_cast<char>(0x80 | 126);
        // High byte first. `shift` must stay signed, as the loop ends when it drops to -8.
        for (int shift = 8; shift >= 0; shift -= 8) f += static_cast<char>((n >> shift) & 0xFF);
    } else {
        f += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) f += static_cast<char>((n >> shift) & 0xFF);
    }
    const char mask[4] = {0x37, 0x11, 0x5a, 0x6c};
    f.append(mask, 4);
    // The key repeats every four bytes, so byte 4 uses mask[0] again: 'a' (0x61) there becomes
    // 0x56. The server applies the same XOR to get the payload back; the protocol requires client
    // frames to be masked.
    for (std::size_t i = 0; i < payload.size(); ++i) f += static_cast<char>(payload[i] ^ mask[i % 4]);
    return f;
}

// A session takes only the first bytes of a message into a small buffer
// while it waits; every message still arrives whole and in order, whatever
// its size and however it is cut into frames (an empty first frame too).
TEST(WebSocket, MessagesOfEverySizeAndCutArriveWhole) {
    // Each payload has its own fill byte, so bytes that strayed from one message into another
    // would show. 65 is one past 64, and 70,000 needs the 64-bit length.
    const std::string a64(64, 'a'), b65(65, 'b'), c70k(70'000, 'c'), d300k(300'000, 'd'), bin(1'000, '\x01');
    struct Case {
        std::string frames;
        std::string message;
        bool binary = false;
    };
    // First bytes: 0x81 is a whole text message and 0x82 a whole binary one; 0x01 opens a text
    // message, 0x00 continues it and 0x80 ends it. The fifth case is thus one message of 0 +
    // 300,000 + 3 bytes.
    const Case cases[] = {
        {client_frame(0x81, ""), ""},
        {client_frame(0x81, a64), a64},
        {client_frame(0x81, b65), b65},
        {client_frame(0x81, c70k), c70k},
        {client_frame(0x01, "") + client_frame(0x00, d300k) + client_frame(0x80, "end"), d300k + "end"},
        {client_frame(0x01, "x") + client_frame(0x80, b65), "x" + b65},
        {client_frame(0x82, bin), bin, true},
        {client_frame(0x81, "after"), "after"},
    };
    std::mutex mu;
    std::vector<WsMessage> got;
    std::promise<void> all_in;
    Router r;
    r.ws("/ws/sizes", [&](Request&) {
        WsCallbacks cb;
        cb.on_message = [&](const WsSessionPtr&, WsMessage m) {
            std::lock_guard lk(mu);
            got.push_back(std::move(m));
            // Equality rather than "at least" makes this fire once, on the eighth message; setting
            // the promise a second time would throw.
            if (got.size() == std::size(cases)) all_in.set_value();
        };
        return WsUpgrade::accept(std::move(cb));
    });
    TestServer server(std::move(r));
    test::RawConnection raw(server.port());
    // The handshake is written by hand so that the test decides every byte of the frames that
    // follow.
    ASSERT_TRUE(raw.send("GET /ws/sizes HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
    ASSERT_EQ(test::status_of(raw.read_until("\r\n\r\n")), 101);
    // Everything goes out in one send, so message ends do not line up with writes and the server
    // may already hold the start of the next message while it finishes one.
    std::string all;
    for (const auto& c : cases) all += c.frames;
    ASSERT_TRUE(raw.send(all));
    ASSERT_EQ(all_in.get_future().wait_for(30s), std::future_status::ready);
    std::lock_guard lk(mu);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].binary, cases[i].binary);
        EXPECT_EQ(got[i].data.size(), cases[i].message.size());
        // Compared inside EXPECT_TRUE so that a failure does not print up to 300,003 bytes.
        EXPECT_TRUE(got[i].data == cases[i].message);
    }
}

// A text message must be UTF-8 to its end. Beast misses a character cut off
// at the end when the message's last frame is empty; however it is cut, the
// server fails the connection with 1007 and delivers nothing of it, nor what
// follows.
TEST(WebSocket, ATextMessageCutInsideACharacterFailsTheConnection) {
    struct Case {
        const char* name;
        std::string frames;
    };
    // Each case ends one byte short of a character: C3 opens a two-byte one, E2 82 are two bytes
    // of three, F0 9F 98 are three of four.
    const Case cases[] = {
        {"empty last frame", client_frame(0x01, "{\"a\":\"\xc3") + client_frame(0x80, "")},
        {"cut in the last frame", client_frame(0x01, "{\"a\":\"") + client_frame(0x80, "\xe2\x82")},
        {"one frame", client_frame(0x81, "x\xf0\x9f\x98")},
    };
    // Each cut gets its own server, promise and connection, since a promise is set once and the
    // failure ends the connection.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex mu;
        std::vector<std::string> got;
        std::promise<WsCloseInfo> closed;
        Router r;
        r.ws("/ws/text", [&](Request&) {
            WsCallbacks cb;
            cb.on_message = [&](const WsSessionPtr&, WsMessage m) {
                std::lock_guard lk(mu);
                got.push_back(std::move(m.data));
            };
            cb.on_close = [&](const WsSessionPtr&, const WsCloseInfo& info) { closed.set_value(info); };
            return WsUpgrade::accept(std::move(cb));
        });
        TestServer server(std::move(r));
        test::RawConnection raw(server.port());
        ASSERT_TRUE(raw.send("GET /ws/text HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
        ASSERT_EQ(test::status_of(raw.read_until("\r\n\r\n")), 101);
        // The valid "after" travels in the same write, so an empty `got` at the end also shows
        // that nothing behind the bad message was delivered.
        ASSERT_TRUE(raw.send(c.frames + client_frame(0x81, "after")));
        // The server's close frame: code 1007.
        const std::string close_1007 = "\x88\x02\x03\xef";
        // The bytes are a final close frame (88), an unmasked two-byte payload (02) and the code
        // high byte first: 0x03EF = 3 * 256 + 239 = 1007.
        EXPECT_NE(raw.read_until(close_1007).find(close_1007), std::string::npos);
        // The close reply (Beast itself does not wait for one).
        raw.send(client_frame(0x88, "\x03\xef"));
        EXPECT_TRUE(raw.wait_closed());
        auto fut = closed.get_future();
        ASSERT_EQ(fut.wait_for(10s), std::future_status::ready);
        std::lock_guard lk(mu);
        // The streamed part is evaluated only when the check fails, that is when `got` has an
        // element, so front() is never called on an empty vector.
        EXPECT_TRUE(got.empty()) << got.front();
    }
}

// A route may read larger messages than the server's limit; the other
// routes keep it and close a connection whose message is larger (1009).
TEST(WebSocket, ARouteCanRaiseTheMessageSizeLimit) {
    // Both routes share this handler, so only their options differ. It replies with the size
    // instead of the payload, which keeps the replies tiny.
    auto sizes = [](Request&) {
        WsCallbacks cb;
        cb.on_message = [](const WsSessionPtr& s, WsMessage m) { s->send_text(std::to_string(m.data.size())); };
        return WsUpgrade::accept(std::move(cb));
    };
    Router r;
    r.ws("/ws/default", sizes);
    r.ws("/ws/large", sizes, {.max_message_bytes = std::size_t{64} << 20});
    TestServer server(std::move(r), {.ws_max_message_bytes = std::size_t{16} << 20});
    // 20 MiB lies between the server's limit of 16 MiB and the 64 MiB of the large route, so the
    // same message passes one and breaks the other.
    const std::string message(std::size_t{20} << 20, 'm');

    WsTestClient large(server.port(), "/ws/large");
    ASSERT_TRUE(large.ok()) << large.error().message;
    ASSERT_TRUE(large.send(message));
    EXPECT_EQ(large.next_text(), std::to_string(message.size()));
    ASSERT_TRUE(large.send("still open"));
    // "still open" is 10 bytes long; the reply shows that the session survived the large message.
    EXPECT_EQ(large.next_text(), "10");

    WsTestClient plain(server.port(), "/ws/default");
    ASSERT_TRUE(plain.ok()) << plain.error().message;
    // Exactly 16 MiB must still pass: the limit itself is allowed, and only more than it is
    // refused.
    ASSERT_TRUE(plain.send(std::string(std::size_t{16} << 20, 'm')));
    EXPECT_EQ(plain.next_text(), std::to_string(std::size_t{16} << 20));

    // The frame's head announcing 20 MiB is enough for the refusal.
    test::RawConnection raw(server.port());
    ASSERT_TRUE(raw.send("GET /ws/default HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
    ASSERT_EQ(test::status_of(raw.read_until("\r\n\r\n")), 101);
    // The head takes 14 bytes (2, then 8 of length and 4 of mask), so 4,082 payload bytes follow
    // and the rest never comes. The server has to refuse on the announced length; waiting for the
    // whole message would hang here.
    ASSERT_TRUE(raw.send(client_frame(0x81, message).substr(0, 4096)));
    const std::string close_1009 = "\x88\x02\x03\xf1";
    // The last two bytes of the marker, 0x03F1, are 1009.
    EXPECT_NE(raw.read_until(close_1009).find(close_1009), std::string::npos);
}

TEST(WebSocket, ASessionWhoseQueueOverflowsIsClosed) {
    std::promise<WsSessionPtr> opened;
    std::promise<WsCloseInfo> closed;
    Router r;
    r.ws("/ws/flood", [&](Request&) {
        WsCallbacks cb;
        cb.on_open = [&](const WsSessionPtr& s) { opened.set_value(s); };
        cb.on_close = [&](const WsSessionPtr&, const WsCloseInfo& info) { closed.set_value(info); };
        return WsUpgrade::accept(std::move(cb));
    });
    TestServer server(std::move(r), {.ws_max_queued_messages = 4});
    // A client that completes the handshake and then never reads.
    test::RawConnection raw(server.port(), 4096);
    ASSERT_TRUE(raw.send("GET /ws/flood HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
    auto head = raw.read_until("\r\n\r\n");
    ASSERT_EQ(test::status_of(head), 101) << head;
    auto session = opened.get_future().get();
    const std::string chunk(256 * 1024, 'x');
    // The loop's cap of 2,000 chunks of 256 KiB, 500 MiB in all, only ends the test if no send is
    // ever refused. With nobody reading, the socket buffers fill first, then the queue of 4, and
    // the next send returns false.
    int sent = 0;
    while (sent < 2'000 && session->send_text(chunk)) ++sent;
    EXPECT_LT(sent, 2'000);  // refused long before: the sender never blocked
    EXPECT_FALSE(session->is_open());
    auto fut = closed.get_future();
    ASSERT_EQ(fut.wait_for(10s), std::future_status::ready);
    // 1006 stands for a connection that ended without a close frame; it is reported locally and
    // never sent.
    EXPECT_EQ(fut.get().code, 1006);
}

TEST(WebSocket, ASenderCanWaitForRoomInsteadOfOverflowing) {
    std::promise<WsSessionPtr> opened;
    Router r;
    r.ws("/ws/slow", [&](Request&) {
        WsCallbacks cb;
        cb.on_open = [&](const WsSessionPtr& s) { opened.set_value(s); };
        return WsUpgrade::accept(std::move(cb));
    });
    TestServer server(std::move(r), {.ws_max_queued_messages = 8});
    // A client that completes the handshake and does not read for now.
    test::RawConnection raw(server.port(), 4096);
    ASSERT_TRUE(raw.send("GET /ws/slow HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
    auto head = raw.read_until("\r\n\r\n");
    ASSERT_EQ(test::status_of(head), 101) << head;
    auto session = opened.get_future().get();
    // A fresh session has an empty queue, so waiting for room succeeds although the client is not
    // reading.
    EXPECT_EQ(session->queued(), 0u);
    EXPECT_TRUE(session->wait_for_room(10s));

    // Send until more than half of the queue waits: the sender saw the
    // depth and stopped before the session had to be closed.
    const std::string chunk(256 * 1024, 'x');
    std::size_t sent = 0;
    // The depth is checked before each send, so with the test as only sender it goes from at most
    // 4 to at most 5 and cannot pass the limit of 8. The cap on `sent` ends the test if the queue
    // never fills.
    while (session->queued() <= 4) {
        ASSERT_TRUE(session->send_text(chunk));
        ASSERT_LT(++sent, 2'000u);
    }
    EXPECT_TRUE(session->is_open());

    // Once the client reads again, the queue drains and the session lives on.
    std::thread reader([&] {
        std::size_t got = 0;
        char buf[65536];
        // Counts raw bytes, frame heads included, so it may stop slightly before the payload's
        // end. The leftover 'x' bytes stay in the socket, and the later read_until passes over
        // them.
        while (got < sent * chunk.size()) {
            // Zero means the peer closed and a negative value an error; without the return the
            // loop would spin forever.
            auto n = ::recv(raw.fd(), buf, sizeof buf, 0);
            if (n <= 0) return;
            got += static_cast<std::size_t>(n);
        }
    });
    EXPECT_TRUE(session->wait_for_room(30s));
    // Joined before this thread reads from `raw` again, since two readers on one socket would
    // split the stream between them.
    reader.join();
    EXPECT_TRUE(session->is_open());
    EXPECT_TRUE(session->send_text("still here"));
    EXPECT_NE(raw.read_until("still here").find("still here"), std::string::npos);

    // A closed session has no room.
    session->close();
    EXPECT_FALSE(session->wait_for_room(10s));
}

// Uses WsClient directly: one thread only writes and the other only reads, on the same connection
// at the same time.
TEST(WebSocket, ClientReadsAndWritesFromTwoThreads) {
    TestServer server(echo_router());
    auto c = WsClient::connect("ws://127.0.0.1:" + std::to_string(server.port()) + "/ws/echo");
    ASSERT_TRUE(c) << c.error().message;
    auto& ws = **c;
    constexpr int kCount = 300;
    std::thread writer([&] {
        for (int i = 0; i < kCount; ++i) ASSERT_TRUE(ws.send_text("n" + std::to_string(i)));
    });
    for (int i = 0; i < kCount; ++i) {
        auto m = ws.read(10s);
        ASSERT_TRUE(m) << m.error().message;
        EXPECT_EQ(m->data, "n" + std::to_string(i));
    }
    writer.join();
    // Nothing is pending, so the read must time out. The exchange after it shows that a timed-out
    // read leaves the connection usable and loses no part of the next message.
    auto none = ws.read(50ms);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, WsError::Kind::Timeout);
    ASSERT_TRUE(ws.send_text("still open"));
    EXPECT_EQ(ws.read(10s)->data, "still open");
}

TEST(WebSocket, ServerStopClosesSessionsWithGoingAway) {
    // Held by pointer so that the server can be destroyed while the client is still connected; the
    // client must then read a proper close with 1001, not a bare disconnect.
    auto server = std::make_unique<TestServer>(echo_router());
    WsTestClient ws(server->port(), "/ws/echo");
    ASSERT_TRUE(ws.ok());
    server.reset();
    EXPECT_FALSE(ws.next());
    EXPECT_EQ(ws.error().kind, WsError::Kind::Closed);
    EXPECT_EQ(ws.error().close_info.code, 1001);
}

TEST(WsClient, ReportsConnectFailures) {
    auto bad = WsClient::connect("http://127.0.0.1/");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, WsError::Kind::InvalidUrl);

    test::ClosedPort closed;
    auto refused = WsClient::connect("ws://127.0.0.1:" + std::to_string(closed.port()) + "/");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, WsError::Kind::ConnectionRefused) << refused.error().message;

    // A peer that accepts the connection and never answers the handshake.
    Router r;
    std::promise<void> release;
    // The handler captures a copy of the shared future, and its 20 s limit lets it finish even if
    // the promise is never set.
    auto released = release.get_future().share();
    r.ws("/hang", [released](Request&) {
        released.wait_for(20s);
        return WsUpgrade::refuse(Response::empty(503));
    });
    TestServer hang(std::move(r));
    // The connection itself succeeds, so the 300 ms must also cover the wait for the handshake's
    // answer.
    auto slow = WsClient::connect("ws://127.0.0.1:" + std::to_string(hang.port()) + "/hang",
                                  {.connect_timeout = 300ms});
    // Set before the assertions, which may leave the test early, so the waiting handler ends at
    // once instead of after its 20 s.
    release.set_value();
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().kind, WsError::Kind::Timeout) << slow.error().message;
}

}  // namespace
}  // namespace orvo::net
