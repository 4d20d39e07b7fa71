// The tunnel's request reader, its path normaliser, the form handed to the
// local server, and the checks of the hub address and token.
#include <gtest/gtest.h>

#include "comm/tunnel/tunnel.h"
#include "comm/tunnel/tunnel_request.h"
#include "comm/tunnel/ws_endpoint.h"

namespace orvo::comm {
namespace {

using Status = TunnelRequestReader::Status;

TEST(TunnelPath, IsDecodedOnceAndFreedOfDotSegmentsAndRepeatedSlashes) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/", "/"},
        {"/health", "/health"},
        {"/ws/%65xtension", "/ws/extension"},
        {"//ws/extension", "/ws/extension"},
        {"/api/v1/x/../update/apply", "/api/v1/update/apply"},
        {"/api/v1/x/%2e%2e/update/apply", "/api/v1/update/apply"},
        {"/a/./b/", "/a/b/"},
        {"/a/b/..", "/a/"},
        {"/../../etc", "/etc"},
        {"/a%2Fb", "/a/b"},
        {"/%2565xtension", "/%65xtension"},  // once only
        {"/bad%zzescape", "/bad%zzescape"},
        {"/api/v1/chats/", "/api/v1/chats/"},
    };
    for (auto [raw, want] : cases) {
        auto got = normalise_request_path(raw);
        ASSERT_TRUE(got) << raw;
        EXPECT_EQ(*got, want) << raw;
    }
    EXPECT_FALSE(normalise_request_path("http://127.0.0.1/ws/extension"));
    EXPECT_FALSE(normalise_request_path("*"));
    EXPECT_FALSE(normalise_request_path("/a%00b"));
    EXPECT_FALSE(normalise_request_path("/a%0d%0aX: y"));
}

TunnelRequestReader& feed_all(TunnelRequestReader& r, std::string_view bytes, std::size_t step = 7) {
    for (std::size_t i = 0; i < bytes.size() && r.status() == Status::NeedMore; i += step) r.feed(bytes.substr(i, step));
    return r;
}

TEST(TunnelRequestReader, ReadsOneRequestWithAContentLengthBody) {
    TunnelRequestReader r;
    feed_all(r, "POST /api/v1/auth/login?x=1 HTTP/1.1\r\nHost: hub\r\nContent-Length: 5\r\n"
                "Connection: keep-alive\r\nX-Forwarded-For: 127.0.0.1\r\nForwarded: for=127.0.0.1\r\n"
                "X-Real-IP: 127.0.0.1\r\n\r\nhelloGET /next HTTP/1.1\r\n\r\n");
    ASSERT_EQ(r.status(), Status::Done);
    const auto& req = r.request();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.path, "/api/v1/auth/login");
    EXPECT_EQ(req.query, std::optional<std::string>("x=1"));
    EXPECT_EQ(req.body, "hello");
    EXPECT_FALSE(req.websocket);
    EXPECT_EQ(forwarded_bytes(req),
              "POST /api/v1/auth/login?x=1 HTTP/1.1\r\nHost: hub\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
}

TEST(TunnelRequestReader, ReadsAChunkedBodyWhole) {
    TunnelRequestReader r;
    feed_all(r, "PUT /api/v1/chats/c1 HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", 3);
    ASSERT_EQ(r.status(), Status::Done);
    EXPECT_EQ(r.request().body, "abcde");
    EXPECT_EQ(forwarded_bytes(r.request()),
              "PUT /api/v1/chats/c1 HTTP/1.1\r\nContent-Length: 5\r\nConnection: close\r\n\r\nabcde");
}

TEST(TunnelRequestReader, ForwardsTheNormalisedPathEncodedAgain) {
    TunnelRequestReader r;
    feed_all(r, "GET //api/v1/chats/./a%20b/%2525 HTTP/1.1\r\n\r\n");
    ASSERT_EQ(r.status(), Status::Done);
    EXPECT_EQ(r.request().path, "/api/v1/chats/a b/%25");
    EXPECT_EQ(forwarded_bytes(r.request()), "GET /api/v1/chats/a%20b/%2525 HTTP/1.1\r\nConnection: close\r\n\r\n");
}

TEST(TunnelRequestReader, TellsAGenuineWebSocketOpeningAndKeepsWhatFollows) {
    TunnelRequestReader r;
    r.feed("GET /ws HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n\x81\x05");
    ASSERT_EQ(r.status(), Status::Done);
    EXPECT_TRUE(r.request().websocket);
    EXPECT_EQ(r.request().leftover, "\x81\x05");
    EXPECT_EQ(forwarded_bytes(r.request()),
              "GET /ws HTTP/1.1\r\nHost: h\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
              "Sec-WebSocket-Version: 13\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n");
}

TEST(TunnelRequestReader, AnUpgradeThatIsNotAWebSocketIsAPlainRequest) {
    const char* heads[] = {
        "GET /health HTTP/1.1\r\nUpgrade: x\r\nConnection: upgrade\r\n\r\n",
        "POST /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: upgrade\r\nSec-WebSocket-Key: k\r\n"
        "Sec-WebSocket-Version: 13\r\nContent-Length: 0\r\n\r\n",
        "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: upgrade\r\nSec-WebSocket-Version: 13\r\n\r\n",
    };
    for (auto head : heads) {
        TunnelRequestReader r;
        r.feed(head);
        ASSERT_EQ(r.status(), Status::Done) << head;
        EXPECT_FALSE(r.request().websocket) << head;
        EXPECT_TRUE(forwarded_bytes(r.request()).ends_with("Connection: close\r\n\r\n")) << head;
        EXPECT_EQ(forwarded_bytes(r.request()).find("Upgrade"), std::string::npos) << head;
    }
}

TEST(TunnelRequestReader, RefusesWhatItCannotPassOn) {
    struct Case {
        std::string bytes;
        TunnelRequestFault fault;
    };
    const Case cases[] = {
        {"GET http://127.0.0.1:27895/ws/extension HTTP/1.1\r\n\r\n", TunnelRequestFault::NotOriginForm},
        {"OPTIONS * HTTP/1.1\r\n\r\n", TunnelRequestFault::NotOriginForm},
        {"CONNECT 127.0.0.1:22 HTTP/1.1\r\n\r\n", TunnelRequestFault::NotOriginForm},
        {"GET /a%00 HTTP/1.1\r\n\r\n", TunnelRequestFault::Malformed},
        {"GARBAGE\r\n\r\n", TunnelRequestFault::Malformed},
        {"GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", TunnelRequestFault::Malformed},
        {"GET / HTTP/1.1\r\nX: " + std::string(kTunnelHeadLimit, 'a') + "\r\n\r\n", TunnelRequestFault::HeadTooLarge},
        {"GET / HTTP/1.1\r\nX: " + std::string(kTunnelHeadLimit + 10, 'a'), TunnelRequestFault::HeadTooLarge},
        {"POST / HTTP/1.1\r\nContent-Length: " + std::to_string(kTunnelBodyLimit + 1) + "\r\n\r\n",
         TunnelRequestFault::BodyTooLarge},
    };
    for (const auto& c : cases) {
        TunnelRequestReader r;
        feed_all(r, c.bytes, 4096);
        ASSERT_EQ(r.status(), Status::Failed) << c.bytes.substr(0, 60);
        EXPECT_EQ(r.fault(), c.fault) << c.bytes.substr(0, 60);
    }
}

TEST(TunnelRequestReader, WaitsForTheRestOfAPartialRequest) {
    TunnelRequestReader r;
    EXPECT_EQ(r.feed("GET /health HTTP/1.1\r\nHost"), Status::NeedMore);
    EXPECT_FALSE(r.head_done());
    EXPECT_EQ(r.feed(": x\r\n\r\n"), Status::Done);
}

TEST(TunnelAnswer, IsTheFixedPlainTextForm) {
    EXPECT_EQ(tunnel_answer(403, "Forbidden", kTunnelRefusedBody),
              "HTTP/1.1 403 Forbidden\r\nContent-Length: 32\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n"
              "not reachable through the tunnel");
}

TEST(TunnelDial, RefusesAddressesAndTokensBeforeDialling) {
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"wss://hub.example/t", std::nullopt},
        {"ws://127.0.0.1/t", std::nullopt},
        {"ws://127.0.0.1:9000", std::nullopt},
        {"ws://localhost:9000/t?x=1", std::nullopt},
        {"ws://[::1]:9000/t", std::nullopt},
        {"ws://example.com/t",
         "refusing plaintext ws:// hub ws://example.com/t \u2014 use wss:// so TLS authenticates the hub"},
        {"ws://LOCALHOST/t", "refusing plaintext ws:// hub ws://LOCALHOST/t \u2014 use wss:// so TLS authenticates the hub"},
        {"ws://127.0.0.2/", "refusing plaintext ws:// hub ws://127.0.0.2/ \u2014 use wss:// so TLS authenticates the hub"},
        {"http://x", "hub url must be wss://, got http://x"},
        {"WSS://hub.example/t", "hub url must be wss://, got WSS://hub.example/t"},
        {"ws://localhost:1@127.0.0.2/", "hub url must not carry a user name or password"},
        {"wss://user:pw@hub.example/", "hub url must not carry a user name or password"},
        {"wss://hub.example:99999/", "bad hub url: bad port"},
        {"wss:///t", "bad hub url: no host"},
        {"wss://hub example/", "bad hub url: the address holds a space, a control or a non-ASCII byte"},
        {"wss://hub.example\\@evil/", "bad hub url: the address holds a backslash"},
    };
    for (const auto& [url, want] : cases) EXPECT_EQ(tunnel_dial_refusal(url, "tok"), want) << url;
    EXPECT_EQ(tunnel_dial_refusal("wss://hub.example/", "a\nb"), "bot token is not a valid header value");
    EXPECT_EQ(tunnel_dial_refusal("wss://hub.example/", "a\x7f"), "bot token is not a valid header value");
    EXPECT_EQ(tunnel_dial_refusal("wss://hub.example/", "a\tb"), std::nullopt);
}

TEST(TunnelDial, DialsTheAddressRebuiltFromTheCheckedParts) {
    auto ep = parse_ws_endpoint("ws://[::1]:9000?x=1#frag");
    ASSERT_TRUE(ep);
    EXPECT_EQ(ep->url(), "ws://[::1]:9000/?x=1");
    auto refused = run_tunnel("ws://example.com/t", "tok", nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "tunnel dial failed: refusing plaintext ws:// hub ws://example.com/t \u2014 use wss:// so TLS authenticates the hub");
}

}  // namespace
}  // namespace orvo::comm
