// The real program's reverse tunnel against the fake hub (Node.js ws and
// yamux-js): off unless remote access is turned on; then the gateway token
// as bearer, the remote allow-list, no local-user fallback, the socket's
// auth frame, and the hub's close.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "net/http_client.h"
#include "support/eventually.h"
#include "support/fake_tunnel_hub.h"
#include "support/orvo_process.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using orvo::test::FakeTunnelHub;
using orvo::test::OrvoProcess;

constexpr const char* kGatewayToken = "gw-token-1";
const std::string kRefused =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 32\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n"
    "not reachable through the tunnel";

OrvoProcess::Options tunnel_env(const std::string& url, bool remote_access) {
    OrvoProcess::Options o;
    o.env["ORVOAI_TUNNEL_URL"] = url;
    o.env["ORVOAI_REMOTE_ACCESS"] = remote_access ? "yes" : "";
    return o;
}

// The sealed account key the tunnel reads as its gateway token; read at
// each dial, so the program is started again to dial at once.
void store_gateway_token(OrvoProcess& orvo) {
    net::HttpClient http;
    json profile = {{"name", "OrvoAI"}, {"provider", "orvoai"}, {"apiKey", kGatewayToken}};
    auto r = http.send(net::HttpRequest::post_json(orvo.base_url() + "/api/v1/providers", profile.dump()));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    ASSERT_TRUE(orvo.restart()) << orvo.error();
}

std::string access_token(const OrvoProcess& orvo) {
    net::HttpClient http;
    json who = {{"email", "remote@example.com"}, {"password", "a-long-password-1"}, {"name", "R"}};
    auto r = http.send(net::HttpRequest::post_json(orvo.base_url() + "/api/v1/auth/register", who.dump()));
    if (!r || r->status != 200) return {};
    return json::parse(r->body).value("token", "");
}

std::string one(const FakeTunnelHub& hub, const std::string& raw) {
    auto a = hub.request(raw);
    return a && !a->empty() ? a->front().bytes : std::string("<no tunnel>");
}

int status_of(const std::string& answer) {
    return answer.starts_with("HTTP/1.1 ") ? std::stoi(answer.substr(9, 3)) : -1;
}

std::string body_of(const std::string& answer) {
    auto at = answer.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

class TunnelBinary : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!FakeTunnelHub::available(&why)) GTEST_SKIP() << why;
    }
};

TEST_F(TunnelBinary, NothingIsDialledUnlessRemoteAccessIsOn) {
    FakeTunnelHub hub(kGatewayToken);
    OrvoProcess orvo(tunnel_env(hub.url(), false));
    ASSERT_TRUE(orvo.running()) << orvo.error();
    store_gateway_token(orvo);
    // A dial would start with the task, before the listener is bound.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(hub.state().connections + hub.state().refused, 0);
    EXPECT_EQ(orvo.output().find("tunnel: remote access is on"), std::string::npos);
}

TEST_F(TunnelBinary, RemoteRequestsMeetTheAllowListAndNeverActAsTheLocalUser) {
    FakeTunnelHub hub(kGatewayToken);
    OrvoProcess orvo(tunnel_env(hub.url(), true));
    ASSERT_TRUE(orvo.running()) << orvo.error();
    store_gateway_token(orvo);
    ASSERT_TRUE(hub.wait_open()) << orvo.output();
    EXPECT_EQ(hub.state().authorization, std::string("Bearer ") + kGatewayToken);
    EXPECT_NE(orvo.output().find("tunnel: remote access is on"), std::string::npos);

    for (const char* refused : {"GET /ws/extension HTTP/1.1\r\nHost: bot\r\n\r\n",
                                "GET /ws/%65xtension HTTP/1.1\r\n\r\n", "GET //ws/extension HTTP/1.1\r\n\r\n",
                                "POST /api/v1/x/../update/apply HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
                                "POST /agent/mcp HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}",
                                "GET http://127.0.0.1/api/v1/chats HTTP/1.1\r\n\r\n",
                                "GET /api/v1/settings HTTP/1.1\r\n\r\n"}) {
        EXPECT_EQ(one(hub, refused), kRefused) << refused;
    }

    auto health = hub.request("GET /health HTTP/1.1\r\nHost: bot\r\n\r\n");
    ASSERT_TRUE(health);
    EXPECT_EQ(status_of(health->front().bytes), 200) << health->front().bytes;
    EXPECT_EQ(health->front().end, "end");

    const std::string unauthorized = R"({"error":"missing authorization header"})";
    auto chats = one(hub, "GET /api/v1/chats HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(status_of(chats), 401) << chats;
    EXPECT_EQ(body_of(chats), unauthorized);
    auto forwarded = one(hub, "GET /api/v1/chats HTTP/1.1\r\nX-Forwarded-For: 127.0.0.1\r\nForwarded: for=127.0.0.1\r\n\r\n");
    EXPECT_EQ(status_of(forwarded), 401) << forwarded;
    EXPECT_EQ(body_of(forwarded), unauthorized);
    auto me = one(hub, "GET /api/v1/user/me HTTP/1.1\r\n\r\n");
    EXPECT_EQ(status_of(me), 401) << me;
    net::HttpClient http;
    auto local = http.send(net::HttpRequest::get(orvo.base_url() + "/api/v1/chats"));
    ASSERT_TRUE(local);
    EXPECT_EQ(local->status, 200);

    // A present Origin must be the cloud's web origin.
    auto foreign = one(hub, "GET /health HTTP/1.1\r\nOrigin: https://evil.example\r\n\r\n");
    EXPECT_EQ(status_of(foreign), 403) << foreign;

    std::string token = access_token(orvo);
    ASSERT_FALSE(token.empty());
    auto with_token = one(hub, "GET /api/v1/chats HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\n\r\n");
    EXPECT_EQ(status_of(with_token), 200) << with_token;

    // The interface socket lives only after an "auth" frame with a valid token.
    auto unauthenticated = hub.websocket("/ws", {R"({"type":"connect"})"});
    ASSERT_TRUE(unauthenticated);
    EXPECT_EQ(unauthenticated->close, 4401);
    auto bad = hub.websocket("/ws", {R"({"type":"auth","data":{"token":"forged"}})"});
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->close, 4401);
    auto good = hub.websocket("/ws", {json{{"type", "auth"}, {"data", {{"token", token}}}}.dump()}, "auth_ok");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->close, 0) << orvo.output();

    ASSERT_TRUE(hub.close_tunnel());
    EXPECT_TRUE(orvo::test::eventually([&] {
        auto out = orvo.output();
        return out.find("tunnel: hub closed the connection") != std::string::npos &&
               out.find("tunnel: closed by hub, redialing") != std::string::npos;
    }));
}

TEST_F(TunnelBinary, RefusedHubAddressesAreNeverDialled) {
    FakeTunnelHub hub(kGatewayToken);
    const std::string port = std::to_string(hub.port());
    const std::pair<std::string, std::string> cases[] = {
        {"ws://example.com/t",
         "tunnel: tunnel dial failed: refusing plaintext ws:// hub ws://example.com/t \u2014 use wss:// so TLS "
         "authenticates the hub"},
        {"http://x", "tunnel: tunnel dial failed: hub url must be wss://, got http://x"},
        {"ws://localhost:1@127.0.0.2/", "tunnel: tunnel dial failed: hub url must not carry a user name or password"},
    };
    OrvoProcess orvo(tunnel_env(cases[0].first, true));
    ASSERT_TRUE(orvo.running()) << orvo.error();
    store_gateway_token(orvo);
    EXPECT_TRUE(orvo::test::eventually([&] { return orvo.output().find(cases[0].second) != std::string::npos; }))
        << orvo.output();
    for (std::size_t i = 1; i < std::size(cases); ++i) {
        OrvoProcess other(tunnel_env(cases[i].first, true));
        ASSERT_TRUE(other.running()) << other.error();
        store_gateway_token(other);
        EXPECT_TRUE(orvo::test::eventually([&] { return other.output().find(cases[i].second) != std::string::npos; }))
            << other.output();
    }
    EXPECT_EQ(hub.state().connections + hub.state().refused, 0);
}

}  // namespace
}  // namespace orvo::server::test
