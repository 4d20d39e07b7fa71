// The tunnel against the fake hub (Node.js ws and yamux-js, an independent
// Yamux implementation) and a real local server that adopts each stream's
// connection.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "comm/tunnel/tunnel.h"
#include "net/http_server.h"
#include "support/eventually.h"
#include "support/fake_tunnel_hub.h"
#include "support/log_capture.h"

namespace orvo::comm {
namespace {

using test::FakeTunnelHub;

net::Router local_router() {
    net::Router r;
    r.get("/health", [](net::Request&) { return net::Response::text(200, "ok"); });
    r.get("/who", [](net::Request& req) {
        std::string out = req.remote ? "remote" : "local";
        for (const auto& [name, value] : req.headers) out += "\n" + name + ": " + value;
        return net::Response::text(200, out);
    });
    r.get("/big", [](net::Request&) {
        std::string body(10u << 20, '\0');
        for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
        return net::Response::text(200, std::move(body), "application/octet-stream");
    });
    r.post("/echo", [](net::Request& req) { return net::Response::text(200, req.body); });
    net::WsCallbacks echo;
    r.ws("/echo-ws", [](net::Request&) {
        net::WsCallbacks cb;
        cb.on_message = [](const net::WsSessionPtr& s, net::WsMessage m) { s->send_text("echo:" + m.data); };
        return net::WsUpgrade::accept(std::move(cb));
    });
    return r;
}

class LocalServer final : public TunnelServer {
public:
    LocalServer() : server(local_router()) { EXPECT_TRUE(server.start()); }
    bool admits(std::string_view, std::string_view path, bool) const override { return path != "/blocked"; }
    std::expected<void, std::string> adopt(int fd) override {
        if (refuse_adopt) return std::unexpected(std::string("not listening"));
        return server.adopt_remote(fd);
    }
    net::HttpServer server;
    std::atomic<bool> refuse_adopt{false};
};

struct Tunnel {
    std::shared_ptr<LocalServer> local = std::make_shared<LocalServer>();
    core::CancellationToken cancel;
    std::optional<std::expected<void, TunnelError>> result;
    std::atomic<bool> done{false};
    std::thread thread;

    Tunnel(const std::string& url, const std::string& token) {
        thread = std::thread([this, url, token] {
            TunnelOptions o;
            o.cancel = cancel;
            result = run_tunnel(url, token, local, o);
            done = true;
        });
    }
    ~Tunnel() {
        cancel.cancel();
        thread.join();
    }
};

class TunnelTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!FakeTunnelHub::available(&why)) GTEST_SKIP() << why;
    }
};

TEST_F(TunnelTest, DialsWithTheBearerTokenAndServesOneRequestPerStream) {
    FakeTunnelHub hub("tok-1");
    ASSERT_TRUE(hub.started());
    Tunnel t(hub.url(), "tok-1");
    ASSERT_TRUE(hub.wait_open());
    EXPECT_EQ(hub.state().authorization, "Bearer tok-1");
    auto answers = hub.request("GET /health HTTP/1.1\r\nHost: bot\r\n\r\n");
    ASSERT_TRUE(answers);
    ASSERT_EQ(answers->size(), 1u);
    const auto& a = answers->front();
    EXPECT_TRUE(a.bytes.starts_with("HTTP/1.1 200 OK\r\n")) << a.bytes;
    EXPECT_TRUE(a.bytes.ends_with("\r\n\r\nok")) << a.bytes;
    EXPECT_NE(a.bytes.find("Connection: close"), std::string::npos) << a.bytes;
    EXPECT_EQ(a.end, "end");
}

TEST_F(TunnelTest, RequestsArriveMarkedRemoteWithoutForwardingHeaders) {
    FakeTunnelHub hub("tok");
    Tunnel t(hub.url(), "tok");
    ASSERT_TRUE(hub.wait_open());
    auto answers = hub.request(
        "GET /who HTTP/1.1\r\nHost: bot\r\nX-Forwarded-For: 127.0.0.1\r\nForwarded: for=127.0.0.1\r\n"
        "X-Forwarded-Host: localhost\r\nX-Keep: 1\r\n\r\n");
    ASSERT_TRUE(answers);
    const auto& body = answers->front().bytes;
    EXPECT_NE(body.find("\r\n\r\nremote"), std::string::npos) << body;
    EXPECT_NE(body.find("X-Keep: 1"), std::string::npos) << body;
    EXPECT_EQ(body.find("Forwarded"), std::string::npos) << body;
}

TEST_F(TunnelTest, SixtyFourStreamsAtOnce) {
    FakeTunnelHub hub("tok");
    Tunnel t(hub.url(), "tok");
    ASSERT_TRUE(hub.wait_open());
    auto answers = hub.request("POST /echo HTTP/1.1\r\nContent-Length: 11\r\n\r\nhello there", 64);
    ASSERT_TRUE(answers);
    ASSERT_EQ(answers->size(), 64u);
    for (const auto& a : *answers) EXPECT_TRUE(a.bytes.ends_with("\r\n\r\nhello there")) << a.bytes;
}

TEST_F(TunnelTest, ATenMebibyteAnswerArrivesWhole) {
    FakeTunnelHub hub("tok");
    Tunnel t(hub.url(), "tok");
    ASSERT_TRUE(hub.wait_open());
    auto answers = hub.request("GET /big HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(answers);
    const auto& bytes = answers->front().bytes;
    auto body_at = bytes.find("\r\n\r\n");
    ASSERT_NE(body_at, std::string::npos);
    std::string_view body = std::string_view(bytes).substr(body_at + 4);
    ASSERT_EQ(body.size(), 10u << 20);
    bool intact = true;
    for (std::size_t i = 0; i < body.size() && intact; ++i) intact = body[i] == static_cast<char>('a' + i % 26);
    EXPECT_TRUE(intact);
}

TEST_F(TunnelTest, AWebSocketThroughAStream) {
    FakeTunnelHub hub("tok");
    Tunnel t(hub.url(), "tok");
    ASSERT_TRUE(hub.wait_open());
    auto r = hub.websocket("/echo-ws", {"one", "two"}, "echo:two");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->received, (std::vector<std::string>{"echo:one", "echo:two"}));
    EXPECT_EQ(r->close, 0);
}

TEST_F(TunnelTest, RefusedPathsAndFailedHandOversAreAnsweredByTheTunnel) {
    test::LogCapture logs;
    FakeTunnelHub hub("tok");
    Tunnel t(hub.url(), "tok");
    ASSERT_TRUE(hub.wait_open());
    auto refused = hub.request("GET //blocked?x=1 HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->front().bytes,
              "HTTP/1.1 403 Forbidden\r\nContent-Length: 32\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n"
              "not reachable through the tunnel");
    EXPECT_NE(logs.text().find("tunnel: refused blocked local surface"), std::string::npos);
    t.local->refuse_adopt = true;
    auto failed = hub.request("GET /health HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->front().bytes.starts_with("HTTP/1.1 502 Bad Gateway\r\n")) << failed->front().bytes;
    EXPECT_TRUE(test::eventually([&] { return logs.text().find("tunnel: stream closed with error") != std::string::npos; }));
    auto large = hub.request("GET / HTTP/1.1\r\nX: " + std::string(70'000, 'a') + "\r\n\r\n");
    ASSERT_TRUE(large);
    EXPECT_TRUE(large->front().bytes.ends_with("\r\n\r\nrequest head too large")) << large->front().bytes.substr(0, 80);
}

TEST_F(TunnelTest, TheHubClosingEndsTheTunnelInOrder) {
    test::LogCapture logs;
    FakeTunnelHub hub("tok");
    Tunnel t(hub.url(), "tok");
    ASSERT_TRUE(hub.wait_open());
    EXPECT_NE(logs.text().find("tunnel: connected to hub"), std::string::npos);
    ASSERT_TRUE(hub.close_tunnel());
    ASSERT_TRUE(test::eventually([&] { return t.done.load(); }));
    ASSERT_TRUE(t.result && *t.result) << t.result->error().text();
    EXPECT_NE(logs.text().find("tunnel: hub closed the connection"), std::string::npos);
}

TEST_F(TunnelTest, AWrongTokenFailsTheDial) {
    FakeTunnelHub hub("right");
    Tunnel t(hub.url(), "wrong");
    ASSERT_TRUE(test::eventually([&] { return t.done.load(); }));
    ASSERT_TRUE(t.result && !*t.result);
    EXPECT_EQ(t.result->error().kind, TunnelError::Kind::Dial);
    EXPECT_TRUE(t.result->error().text().starts_with("tunnel dial failed: ")) << t.result->error().text();
    EXPECT_EQ(hub.state().refused, 1);
    EXPECT_EQ(hub.state().connections, 0);
}

}  // namespace
}  // namespace orvo::comm
