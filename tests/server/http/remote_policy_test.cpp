// What a request marked remote may reach: the allow-list on normalised
// paths, the cloud's web origin, the token rule without the local-user
// fallback, and the interface socket's auth gate.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/http/remote_policy.h"

namespace orvo::server {
namespace {

using A = RemoteAccess;

// Each row goes straight to remote_access with a method, a path and the websocket flag, without a
// server or a token. Allowed routes sit next to near misses that differ in one respect. For
// example /api/v1/chats asks for a token while /api/v1/chatsx is refused, so a shared text prefix
// is not enough and the match has to end at a path segment.
TEST(RemoteAccess, AllowsOnlyTheListedRoutes) {
    struct Case {
        const char* method;
        const char* path;
        bool websocket;
        A want;
    };
    // The websocket flag can turn a verdict round: GET /ws is SocketAuth with the flag and Refused
    // without it, and GET /api/v1/chats is Token without it and Refused with it. Depth matters as
    // well, since /api/v1/agents/a1 is allowed and /api/v1/agents/a1/files is not.
    const Case cases[] = {
        {"GET", "/health", false, A::Open},
        {"HEAD", "/health", false, A::Open},
        {"POST", "/health", false, A::Refused},
        {"GET", "/", false, A::Open},
        {"GET", "/assets/index-abc.js", false, A::Open},
        {"GET", "/t/bot-1/chats", false, A::Open},
        {"POST", "/assets/x.js", false, A::Refused},
        {"POST", "/api/v1/auth/login", false, A::Open},
        {"POST", "/api/v1/auth/refresh", false, A::Open},
        {"POST", "/api/v1/auth/register", false, A::Refused},
        {"GET", "/api/v1/auth/login", false, A::Refused},
        {"GET", "/api/v1/chats", false, A::Token},
        {"POST", "/api/v1/chats/c1/messages", false, A::Token},
        {"DELETE", "/api/v1/chats/c1", false, A::Token},
        {"GET", "/api/v1/chatsx", false, A::Refused},
        {"GET", "/api/v1/agents", false, A::Token},
        {"GET", "/api/v1/agents/a1", false, A::Token},
        {"GET", "/api/v1/agents/a1/files", false, A::Refused},
        {"PUT", "/api/v1/agents/a1", false, A::Refused},
        {"GET", "/api/v1/runs/active", false, A::Token},
        {"GET", "/api/v1/user/me", false, A::Token},
        {"PUT", "/api/v1/user/me", false, A::Refused},
        {"GET", "/api/v1/user/me/profile", false, A::Refused},
        {"GET", "/api/v1/notifications", false, A::Token},
        {"PUT", "/api/v1/notifications/n1/read", false, A::Token},
        {"GET", "/ws", true, A::SocketAuth},
        {"GET", "/ws", false, A::Refused},
        {"GET", "/ws/extension", true, A::Refused},
        {"GET", "/ws/extension", false, A::Refused},
        {"GET", "/ws/voice/conversation", true, A::Refused},
        {"GET", "/ws/app/a1", true, A::Refused},
        {"GET", "/api/v1/chats", true, A::Refused},
        {"POST", "/agent/mcp", false, A::Refused},
        {"GET", "/agent/ws", false, A::Refused},
        {"GET", "/api/v1/update/status", false, A::Refused},
        {"GET", "/api/v1/settings", false, A::Refused},
        {"GET", "/api/v1/files/list", false, A::Refused},
        {"GET", "/apps/a1/ui/index.html", false, A::Refused},
        {"GET", "/sdk/orvo.global.js", false, A::Refused},
        {"GET", "/server.json", false, A::Refused},
        {"GET", "/auth/orvoai/callback", false, A::Refused},
        {"GET", "/.well-known/oauth-authorization-server", false, A::Refused},
        {"GET", "/api", false, A::Refused},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(remote_access(c.method, c.path, c.websocket), c.want) << c.method << " " << c.path;
    }
}

TEST(RemoteAccess, TheCloudsWebOriginIsTheApiAddressWithoutItsApiLabel) {
    // An origin holds scheme, host and port only, so the /v1/ path of the next line has to go
    // along with the api label. A host without that label stays as it is, port included.
    EXPECT_EQ(cloud_web_origin("https://api.orvoai.com"), "https://orvoai.com");
    EXPECT_EQ(cloud_web_origin("https://api.orvoai.com/v1/"), "https://orvoai.com");
    EXPECT_EQ(cloud_web_origin("https://cloud.example:8443"), "https://cloud.example:8443");
    EXPECT_EQ(cloud_web_origin("http://api.localhost:9000"), "http://localhost:9000");
    // With no cloud address the result is an empty origin.
    EXPECT_EQ(cloud_web_origin(""), "");
}

// Records what got past a stage. The claims pointer owns nothing, so it is read only while the
// request it was taken from is still in scope.
struct Seen {
    int calls = 0;
    const AuthClaims* claims = nullptr;
};

// Runs one request through the stage with a final handler that counts itself and answers 200, so
// status 200 with calls at 1 means the request was let through. A Seen reused for several requests
// keeps adding up, and claims then belong to the last request that reached the handler.
net::Response run(const Stage& stage, net::Request& req, Seen& seen) {
    return stage(req, [&](net::Request& r) {
        ++seen.calls;
        seen.claims = auth_claims(r);
        return net::Response::text(200, "handled");
    });
}

RemotePolicy policy() {
    return {.validate =
                [](std::string_view token, std::string_view secret) -> types::Result<AuthClaims> {
                    // The validator wants both the token and the secret to match, so a stage that
                    // passed on some other secret would fail the accepting test too.
                    if (token == "good" && secret == "s3cret") return AuthClaims{"u1", ""};
                    return std::unexpected(types::CoreError::unauthorized());
                },
            .secret = "s3cret",
            .web_origin = "https://orvoai.com"};
}

// Path and target get the same text, so these requests have no query. The remote argument is what
// makes the policy apply.
net::Request request(std::string method, std::string path, bool remote) {
    net::Request r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.target = r.path;
    r.remote = remote;
    return r;
}

TEST(RemoteRequestPolicy, LocalRequestsPassUntouched) {
    auto stage = remote_request_policy(policy());
    // The table above refuses this very route to a remote request. Here it passes with no token
    // and no origin, which shows that the remote flag alone brings the policy in.
    auto req = request("POST", "/agent/mcp", false);
    Seen seen;
    EXPECT_EQ(run(stage, req, seen).status, 200);
    EXPECT_EQ(seen.calls, 1);
}

TEST(RemoteRequestPolicy, RefusesWhatTheListRefusesWithTheTunnelsAnswer) {
    auto stage = remote_request_policy(policy());
    // Two of these only look harmless until normalised: %65 decodes to the letter e, giving
    // /ws/extension, and x/.. cancels out, giving /api/v1/update/apply. Matching the raw text
    // could miss both.
    for (const char* path : {"/ws/extension", "/ws/%65xtension", "/api/v1/x/../update/apply", "/agent/mcp"}) {
        auto req = request("POST", path, true);
        Seen seen;
        auto r = run(stage, req, seen);
        EXPECT_EQ(r.status, 403) << path;
        EXPECT_EQ(r.body, "not reachable through the tunnel") << path;
        EXPECT_EQ(seen.calls, 0) << path;
    }
}

TEST(RemoteRequestPolicy, TokenRoutesNeedAValidTokenWhateverElseTheRequestSays) {
    auto stage = remote_request_policy(policy());
    auto bare = request("GET", "/api/v1/chats", true);
    // The client chooses these headers itself. Claiming a loopback address in them must not earn
    // the treatment of a local request.
    bare.headers.set("X-Forwarded-For", "127.0.0.1");
    bare.headers.set("Host", "127.0.0.1");
    Seen seen;
    auto r = run(stage, bare, seen);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, R"({"error":"missing authorization header"})");
    EXPECT_EQ(seen.calls, 0);

    auto forged = request("GET", "/api/v1/user/me", true);
    forged.headers.set("Authorization", "Bearer forged");
    EXPECT_EQ(run(stage, forged, seen).status, 401);

    auto good = request("GET", "/api/v1/chats", true);
    good.headers.set("Authorization", "Bearer good");
    EXPECT_EQ(run(stage, good, seen).status, 200);
    // An assertion rather than an expectation, because the next line dereferences the pointer.
    ASSERT_TRUE(seen.claims);
    EXPECT_EQ(seen.claims->user_id, "u1");

    auto open = request("GET", "/health", true);
    EXPECT_EQ(run(stage, open, seen).status, 200);
}

TEST(RemoteRequestPolicy, APresentOriginMustBeTheClouds) {
    auto stage = remote_request_policy(policy());
    Seen seen;
    auto cloud = request("GET", "/health", true);
    cloud.headers.set("Origin", "https://orvoai.com");
    EXPECT_EQ(run(stage, cloud, seen).status, 200);
    // /health needs no token, so a 403 here can only come from the origin. The empty string
    // matters: a header that is present but empty is refused, while a request with no Origin
    // header passes, as the /health call in the test above shows.
    for (const char* origin : {"https://evil.example", "http://127.0.0.1:27895", "null", ""}) {
        auto other = request("GET", "/health", true);
        other.headers.set("Origin", origin);
        EXPECT_EQ(run(stage, other, seen).status, 403) << origin;
    }
}

TEST(RemoteRequestPolicy, TheOptionalTokenCheckNeverFallsBackForARemoteRequest) {
    // The middleware is called directly, without the policy stage in front, so this proves that it
    // looks at the remote flag itself.
    auto req = request("GET", "/api/v1/user/me", true);
    req.set_extension(std::string(kJwtSecretExtension), JwtSecret{"s3cret"});
    Seen seen;
    auto r = optional_auth_middleware(policy().validate, req, [&](net::Request&) {
        ++seen.calls;
        return net::Response::text(200, "local user");
    });
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(seen.calls, 0);
    // The same request with only the flag changed now reaches the handler, still without a token.
    req.remote = false;
    EXPECT_EQ(optional_auth_middleware(policy().validate, req, [&](net::Request&) {
                  return net::Response::text(200, "local user");
              }).status,
              200);
}

// An in-memory session that keeps the close code for the test to read. Zero means not closed, and
// is_open is derived from that.
class FakeSession final : public net::WsSession {
public:
    bool send_text(std::string text) override {
        sent.push_back(std::move(text));
        return true;
    }
    bool send_binary(std::string) override { return true; }
    bool ping(std::string) override { return true; }
    void close(std::uint16_t code, std::string) override { closed = code; }
    bool is_open() const override { return closed == 0; }
    void attach_feed(std::shared_ptr<net::WsFeed>) override {}
    const net::Request& request() const override { return req; }
    std::uint64_t id() const override { return 1; }
    std::vector<std::string> sent;
    int closed = 0;
    net::Request req;
};

TEST(RequireSocketAuth, NothingReachesTheSocketBeforeAValidAuthFrame) {
    struct Case {
        std::string first;
        bool opens;
    };
    // The token counts only inside data of an auth frame. The fourth row has the good token at the
    // top level and is still turned away.
    const Case cases[] = {
        {R"({"type":"auth","data":{"token":"good"}})", true},
        {R"({"type":"auth","data":{"token":"forged"}})", false},
        {R"({"type":"connect"})", false},
        {R"({"type":"auth","token":"good"})", false},
        {"not json", false},
    };
    for (const auto& c : cases) {
        int opened = 0;
        std::vector<std::string> seen;
        net::WsCallbacks inner;
        inner.on_open = [&](const net::WsSessionPtr&) { ++opened; };
        inner.on_message = [&](const net::WsSessionPtr&, net::WsMessage m) { seen.push_back(m.data); };
        auto gated = require_socket_auth(inner, policy().validate, "s3cret");
        auto session = std::make_shared<FakeSession>();
        gated.on_open(session);
        // Opening the outer socket must not open the inner one; that waits for the auth frame.
        EXPECT_EQ(opened, 0);
        gated.on_message(session, {false, c.first});
        // Sent in every case. After a refusal the fake session still delivers messages, so the
        // gate itself has to keep dropping them.
        gated.on_message(session, {false, R"({"type":"ping"})"});
        if (c.opens) {
            EXPECT_EQ(opened, 1) << c.first;
            // The auth frame is handed on to the inner handler too, ahead of the ping, so inner
            // code has to expect it as its first message.
            EXPECT_EQ(seen, (std::vector<std::string>{c.first, R"({"type":"ping"})"}));
            EXPECT_EQ(session->closed, 0);
        } else {
            EXPECT_EQ(opened, 0) << c.first;
            EXPECT_TRUE(seen.empty()) << c.first;
            EXPECT_EQ(session->closed, 4401) << c.first;
        }
    }
}

}  // namespace
}  // namespace orvo::server
