// Who may talk to the server: the Host and Origin checks, the socket
// admissions, the cross-origin policies.
#include <gtest/gtest.h>

#include <atomic>

#include <nlohmann/json.hpp>

#include "router_test_util.h"
#include "server/runs/event_hub.h"
#include "server/http/middleware_layers.h"
#include "support/ws_test_client.h"

namespace orvo::server::test {
namespace {

// Guards against a foreign name that resolves to this machine: the browser then sends that name in
// Host, and the server answers 421 instead of serving the page that asked.
TEST(HostCheck, OnlyThisMachineOrTheAppDomain) {
    RouterServer server({}, "orvo.example.test");
    struct Case {
        const char* host;
        int status;
    };
    const Case cases[] = {
        {"localhost", 200},        {"localhost:27895", 200},   {"LocalHost:1", 200},
        {"127.0.0.1:8080", 200},   {"[::1]:27895", 200},       {"[::1]", 200},
        {"orvo.example.test", 200}, {"orvo.example.test:443", 200},
        {"evil.com", 421},         {"evil.com:27895", 421},    {"localhost.evil.com", 421},
        {"127.0.0.2", 421},        {"[::2]:80", 421},          {"localhost:abc", 421},
        {"", 421},                 {"0.0.0.0", 421},           {"example.test", 421},
    };
    for (const auto& c : cases) {
        auto res = server.request("GET", "/health", std::string("Host: ") + c.host + "\r\n");
        EXPECT_EQ(res.status, c.status) << c.host;
        if (c.status == 421) { EXPECT_EQ(res.body, R"({"error":"host not allowed"})"); }
    }
    // The first Host alone would pass; two of them are refused, since it would be unclear which
    // one counts.
    auto twice = server.request("GET", "/health", "Host: localhost\r\nHost: evil.com\r\n");
    EXPECT_EQ(twice.status, 421);
}

TEST(HostCheck, TheConfiguredBindAddressUnlessAWildcard) {
    // Runs the stage by itself, with no server: the handler behind it answers 200, so a 200 means
    // that the stage let the request through.
    auto passes = [](Stage stage, std::string host) {
        net::Request req;
        req.headers.add("Host", host);
        return stage(req, [](net::Request&) { return net::Response::empty(200); }).status == 200;
    };
    const OriginPolicy local{.app_domain = "localhost"};
    EXPECT_TRUE(passes(front_door(local, "192.168.1.5"), "192.168.1.5:27895"));
    // The IPv6 address is configured bare, but a Host header writes it in brackets, so the check
    // has to match the two forms.
    EXPECT_TRUE(passes(front_door(local, "fe80::1"), "[fe80::1]:27895"));
    EXPECT_FALSE(passes(front_door(local, "0.0.0.0"), "0.0.0.0:27895"));
    EXPECT_FALSE(passes(front_door(local, "0.0.0.0"), "192.168.1.5"));
    EXPECT_FALSE(passes(front_door(local, "127.0.0.1"), "192.168.1.5"));
}

TEST(OriginCheck, ARequestWithAnOriginMustComeFromTheAppsOwnPages) {
    RouterParts dev_parts;
    dev_parts.dev_origins = true;
    RouterServer plain({});
    RouterServer dev(std::move(dev_parts));
    struct Case {
        const char* origin;  // nullptr: no header
        bool trusted;
        bool trusted_with_dev;
    };
    // An absent header and an empty one are different cases: the first passes, since programs and
    // plain navigation send none, the second is refused. The others are matched as exact text, so
    // another scheme, a capitalised host or an added byte fails. The port that counts is the
    // configured 27895, whatever port the test server listens on.
    const Case cases[] = {
        {nullptr, true, true},
        {"http://localhost:27895", true, true},
        {"http://127.0.0.1:27895", true, true},
        // An app's page is no page of the interface (its own routes: below).
        {"orvoapp://notes", false, false},
        // Another program's page on this machine is a foreign site.
        {"http://localhost:8000", false, false},
        {"http://localhost:3000", false, false},
        {"http://127.0.0.1:8080", false, false},
        {"https://[::1]:8443", false, false},
        {"https://localhost:27895", false, false},
        {"orvo://localhost", false, false},
        // The interface's development and preview servers, only when switched on.
        {"http://localhost:5173", false, true},
        {"http://127.0.0.1:5173", false, true},
        {"http://localhost:4173", false, true},
        {"http://127.0.0.1:4173", false, true},
        {"http://localhost:5174", false, false},
        {"https://evil.com", false, false},
        {"http://localhost.evil.com", false, false},
        {"http://LOCALHOST:27895", false, false},
        {"null", false, false},
        {"", false, false},
        {"file://", false, false},
        {"http://::1", false, false},
        {"http://localhost\xC3\xA9", false, false},
    };
    for (const auto& c : cases) {
        std::string headers = c.origin ? std::string("Origin: ") + c.origin + "\r\n" : std::string();
        for (const RouterServer* server : {&plain, &dev}) {
            bool trusted = server == &dev ? c.trusted_with_dev : c.trusted;
            for (auto [method, path] : {std::pair{"GET", "/health"}, {"POST", "/api/v1/codes"}, {"GET", "/anything"}}) {
                auto res = server->request(method, path, headers);
                int expected = 403;
                // The three statuses prove that the request got past the check: /health answers
                // 200, the API route without a handler 501, and a path that nothing serves 404.
                if (trusted) expected = std::string_view(path) == "/health" ? 200 : std::string_view(path) == "/anything" ? 404 : 501;
                EXPECT_EQ(res.status, expected)
                    << (c.origin ? c.origin : "(none)") << " " << path << (server == &dev ? " (dev)" : "");
                if (expected == 403) { EXPECT_EQ(res.body, R"({"error":"origin not allowed"})"); }
            }
        }
    }
}

TEST(OriginRule, OwnPagesAtTheConfiguredPortOnly) {
    const OriginPolicy standard{};
    const OriginPolicy port_8080{.port = 8080};
    const OriginPolicy port_80{.port = 80};
    const OriginPolicy dev{.dev_origins = true};
    const OriginPolicy remote{.app_domain = "orvo.example.test"};
    const OriginPolicy local_domain{.app_domain = "localhost"};
    struct Case {
        const OriginPolicy* policy;
        std::optional<std::string_view> origin;
        bool trusted;
    };
    const Case cases[] = {
        {&standard, std::nullopt, true},
        {&standard, "http://localhost:27895", true},
        {&standard, "http://127.0.0.1:27895", true},
        {&standard, "orvoapp://a1", false},
        {&standard, "orvoapp://", false},
        {&standard, "orvoapp://a1/x", false},
        {&standard, "http://localhost", false},
        {&standard, "http://localhost:27895/", false},
        {&standard, "http://localhost:027895", false},
        {&standard, "http://localhost:27895 ", false},
        {&standard, "http://localhost:2789", false},
        {&standard, "http://localhost:8080", false},
        {&standard, "http://[::1]:27895", false},
        {&standard, "http://localhost:5173", false},
        {&port_8080, "http://localhost:8080", true},
        {&port_8080, "http://127.0.0.1:8080", true},
        {&port_8080, "http://localhost:27895", false},
        {&port_80, "http://localhost", true},
        {&port_80, "http://localhost:80", true},
        {&dev, "http://localhost:5173", true},
        {&dev, "http://127.0.0.1:4173", true},
        {&dev, "https://localhost:5173", false},
        {&dev, "http://localhost:27895", true},
        {&dev, "http://localhost:3000", false},
        {&remote, "https://orvo.example.test", true},
        {&remote, "http://orvo.example.test:27895", true},
        {&remote, "http://orvo.example.test:9000", false},
        {&remote, "http://orvo.example.test.evil.com", false},
        {&local_domain, "http://localhost", false},
        {&local_domain, "https://localhost:443", false},
        {&standard, "", false},
        {&standard, "null", false},
        {&standard, "http://localhost:27895\x7f", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_trusted_origin(*c.policy, c.origin), c.trusted)
            << (c.origin ? *c.origin : "(none)") << " port " << c.policy->port << " dev " << c.policy->dev_origins
            << " domain " << c.policy->app_domain;
    }
}

// A complete handshake for tests that send raw headers and append their own lines, hence the line
// break at its end. "close" asks the server to end the connection after an ordinary answer, and
// the check has to find Upgrade in that list. The fixed key will do, as these tests do not look at
// the accept value derived from it.
const char* kUpgrade =
    "Connection: Upgrade, close\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";

TEST(SocketAdmission, HandshakeRefusalsComeFirst) {
    RouterServer server({});
    // Each request fails one step later than the one before: Connection, Upgrade, version, key.
    // They go to three socket routes, which shows that the checks are common to them.
    auto plain = server.request("GET", "/ws");
    EXPECT_EQ(plain.status, 400);
    EXPECT_EQ(plain.body, "Connection header did not include 'upgrade'");
    auto no_upgrade = server.request("GET", "/ws", "Connection: upgrade, close\r\n");
    EXPECT_EQ(no_upgrade.status, 400);
    EXPECT_EQ(no_upgrade.body, "`Upgrade` header did not include 'websocket'");
    // No extension secret is sent here, yet the answer is the 400 about the version and not
    // "unauthorized": the handshake is judged before the secret.
    auto v12 = server.request("GET", "/ws/extension",
                              "Connection: Upgrade, close\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 12\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n");
    EXPECT_EQ(v12.status, 400);
    EXPECT_EQ(v12.body, "`Sec-WebSocket-Version` header did not include '13'");
    auto no_key = server.request("GET", "/ws/voice/conversation",
                                 "Connection: Upgrade, close\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n");
    EXPECT_EQ(no_key.status, 400);
    EXPECT_EQ(no_key.body, "`Sec-WebSocket-Key` header missing");
}

TEST(SocketAdmission, OriginAndSecretTests) {
    RouterParts parts;
    parts.relay_secret = [] { return std::optional<std::string>("s3cret-relay"); };
    // Covers the three outcomes of the lookup: app1 is an app and is admitted, another id is
    // answered 404, and an error in the lookup becomes 500, so that it does not look like an
    // unknown app.
    parts.is_app_agent = [](std::string_view id) -> types::Result<bool> {
        if (id == "broken") return std::unexpected(types::CoreError::database("locked"));
        return id == "app1";
    };
    RouterServer server(std::move(parts));
    struct Case {
        const char* path;
        std::string extra;
        int status;
        std::string body;
    };
    // The order of the tests shows in the answers: /ws/app/nothing with a foreign origin gets 403,
    // not the 404 of the lookup. The extension socket refuses a request with an Origin even when
    // the origin is the interface's own and the secret is right. The secret is compared whole and
    // with case, so a last letter Y or the shortened s3cret fails, but blanks around a header
    // value are no part of it, so the trailing space passes.
    const Case cases[] = {
        // Admitted, but no session is wired in this build.
        {"/ws", "", 501, R"({"error":"not implemented"})"},
        {"/ws", "Origin: http://localhost:27895\r\n", 501, R"({"error":"not implemented"})"},
        {"/ws", "Origin: https://evil.com\r\n", 403, R"({"error":"origin not allowed"})"},
        {"/ws", "Origin: http://localhost:8000\r\n", 403, R"({"error":"origin not allowed"})"},
        {"/ws", "Origin: http://localhost:5173\r\n", 403, R"({"error":"origin not allowed"})"},
        {"/ws/voice/conversation", "Origin: http://127.0.0.1:8000\r\n", 403, R"({"error":"origin not allowed"})"},
        {"/ws/app/app1", "", 501, R"({"error":"not implemented"})"},
        {"/ws/app/agent2", "", 404, ""},
        {"/ws/app/broken", "", 500, ""},
        {"/ws/app/nothing", "Origin: https://evil.com\r\n", 403, R"({"error":"origin not allowed"})"},
        {"/ws/extension", "X-Orvo-Extension-Secret: s3cret-relay\r\n", 501, R"({"error":"not implemented"})"},
        {"/ws/extension", "Origin: http://localhost:27895\r\nX-Orvo-Extension-Secret: s3cret-relay\r\n", 403,
         "extension endpoint"},
        {"/ws/extension", "X-Orvo-Extension-Secret: s3cret-relaY\r\n", 403, "unauthorized"},
        {"/ws/extension", "X-Orvo-Extension-Secret: s3cret-relay \r\n", 501, R"({"error":"not implemented"})"},
        {"/ws/extension", "X-Orvo-Extension-Secret: s3cret\r\n", 403, "unauthorized"},
        {"/ws/extension", "", 403, "unauthorized"},
        {"/ws/voice/conversation?agent_id=a&chat_id=c", "", 501, R"({"error":"not implemented"})"},
        {"/ws/voice/conversation?chat_id=1&chat_id=2", "", 400,
         "Failed to deserialize query string: duplicate field `chat_id`"},
    };
    for (const auto& c : cases) {
        auto res = server.request("GET", c.path, std::string(kUpgrade) + c.extra);
        EXPECT_EQ(res.status, c.status) << c.path << " " << c.extra;
        EXPECT_EQ(res.body, c.body) << c.path << " " << c.extra;
    }
}

TEST(SocketAdmission, ExtensionRefusesEveryoneWithoutASecretFile) {
    RouterParts parts;
    // An empty optional means that there is no secret. It must not be taken as an empty string, or
    // the request with an empty header would match it and get in.
    parts.relay_secret = [] { return std::optional<std::string>(); };
    RouterServer server(std::move(parts));
    for (auto extra : {"", "X-Orvo-Extension-Secret: \r\n", "X-Orvo-Extension-Secret: anything\r\n"}) {
        auto res = server.request("GET", "/ws/extension", std::string(kUpgrade) + extra);
        EXPECT_EQ(res.status, 403) << extra;
        EXPECT_EQ(res.body, "unauthorized");
    }
}

TEST(SocketAdmission, AnAdmittedClientGetsItsSession) {
    // Written by the server's callback and read here, so it is atomic; declared before the server,
    // it outlives the callbacks that hold it by reference.
    std::atomic<int> opened{0};
    RouterParts parts;
    parts.client_session = [&opened](std::shared_ptr<const SocketBundle>) {
        net::WsCallbacks cb;
        cb.on_open = [&opened](const net::WsSessionPtr& s) {
            // The count goes up before the message is sent, so once the client has read the
            // message the count is sure to be 1.
            ++opened;
            s->send_text(R"({"type":"connected"})");
        };
        return cb;
    };
    RouterServer server(std::move(parts));
    orvo::test::WsTestClient client(server.port(), "/ws", net::Headers{{"Origin", "http://127.0.0.1:27895"}});
    ASSERT_TRUE(client.ok());
    EXPECT_EQ(client.next_text(), R"({"type":"connected"})");
    EXPECT_EQ(opened.load(), 1);
    for (const char* foreign : {"https://evil.com", "http://localhost:8000"}) {
        orvo::test::WsTestClient refused(server.port(), "/ws", net::Headers{{"Origin", foreign}});
        EXPECT_FALSE(refused.ok()) << foreign;
    }
    EXPECT_EQ(opened.load(), 1);
}

TEST(SocketAdmission, ApiSocketRouteOnceItsHandlerIsSet) {
    RouterParts parts;
    parts.api_sockets["agent_events_ws"] = [](net::Request&) {
        net::WsCallbacks cb;
        cb.on_open = [](const net::WsSessionPtr& s) { s->send_text("events"); };
        return net::WsUpgrade::accept(std::move(cb));
    };
    RouterServer server(std::move(parts));
    orvo::test::WsTestClient client(server.port(), "/api/v1/agent/ws");
    ASSERT_TRUE(client.ok());
    EXPECT_EQ(client.next_text(), "events");
    // The handler accepts without looking at the request, so the 400 comes from the handshake
    // check and not from the handler.
    auto plain = server.request("GET", "/api/v1/agent/ws");
    EXPECT_EQ(plain.status, 400);
    EXPECT_EQ(plain.body, "Connection header did not include 'upgrade'");
}

// Without a handler of its own the route is the agent-events socket: a
// trusted client's JSON frames reach the hub unchanged, typed by their
// "type" string or as "agent_event"; other frames are dropped.
TEST(SocketAdmission, AgentEventsSocketPutsATrustedClientsEventsOnTheHub) {
    auto hub = std::make_shared<EventHub>();
    // Subscribed before a client can send, so no event is put on the hub before the reader is
    // there.
    auto rx = hub->subscribe();
    RouterServer server({}, "localhost", hub);
    EXPECT_EQ(server.request("GET", "/api/v1/agent/ws").status, 400);
    for (const char* foreign : {"null", "https://evil.com", "http://LOCALHOST", "http://localhostx"}) {
        orvo::test::WsTestClient refused(server.port(), "/api/v1/agent/ws", net::Headers{{"Origin", foreign}});
        EXPECT_FALSE(refused.ok()) << foreign;
    }
    orvo::test::WsTestClient client(server.port(), "/api/v1/agent/ws",
                                    net::Headers{{"Origin", "http://127.0.0.1:27895"}});
    ASSERT_TRUE(client.ok());
    struct Case {
        const char* frame;
        const char* type;  // nothing: dropped
    };
    // A null type marks a dropped frame, while "" is a type of its own: an empty string is still a
    // string and is kept. The number 7 and the array have no string under "type" and fall back to
    // "agent_event".
    const Case cases[] = {
        {R"({"type":"agent_progress","agents":[1]})", "agent_progress"},
        {"not json", nullptr},
        {R"({"type":7,"x":1})", "agent_event"},
        {"[1,2]", "agent_event"},
        {R"({"type":""})", ""},
    };
    for (const auto& c : cases) ASSERT_TRUE(client.send(c.frame));
    // The frames are sent first and then read back in the same order. The loop skips "not json",
    // so the second event it takes must be the frame with type 7; had the bad frame been put on
    // the hub, that comparison would fail.
    for (const auto& c : cases) {
        if (!c.type) continue;
        SCOPED_TRACE(c.frame);
        // Limits the wait, so that a lost event fails the test instead of hanging it.
        auto item = rx.recv_for(std::chrono::seconds(30));
        auto* event = std::get_if<HubEventPtr>(&item);
        ASSERT_TRUE(event);
        EXPECT_EQ((*event)->type, c.type);
        EXPECT_EQ(static_cast<const nlohmann::json&>((*event)->data), nlohmann::json::parse(c.frame));
    }
}

// An installed app's page reaches that app's routes, its socket and the app
// script, and nothing else: not the rest of the API, not another app's
// routes, not another socket.
TEST(OriginCheck, AnAppPageReachesOnlyItsOwnAppRoutes) {
    RouterParts parts;
    // Gives the API routes a handler that answers, so that a 200 shows the request was let through
    // and a 403 points to the check.
    parts.api = echo_handlers();
    parts.is_app_agent = [](std::string_view id) -> types::Result<bool> { return id == "a1" || id == "a2"; };
    RouterServer server(std::move(parts));
    const std::string upgrade = kUpgrade;
    struct Endpoint {
        const char* method;
        const char* target;
        std::string extra;
        int admitted;      // the status a trusted caller gets
        const char* app;   // the app whose page alone may reach it ("*": every app's); nullptr: none
    };
    // The admitted status is what the route says once the door is passed, so 404 and 501 count as
    // passing: no interface folder and no session are set. The path with ../ gives a permitted
    // caller 400, yet app a1's page gets 403, because the path starts like one of a1's but does
    // not stay in the app's folder.
    const Endpoint endpoints[] = {
        {"GET", "/api/v1/chats", "", 200, nullptr},
        {"POST", "/api/v1/providers", "", 200, nullptr},
        {"GET", "/api/v1/agent/settings", "", 200, nullptr},
        {"GET", "/api/v1/apps/a1/identity", "", 200, "a1"},
        {"GET", "/api/v1/apps/a2/identity", "", 200, "a2"},
        {"GET", "/apps/a1/ui/index.html", "", 404, "a1"},
        {"GET", "/apps/a2/ui/index.html", "", 404, "a2"},
        {"GET", "/apps/a1/other", "", 404, nullptr},
        {"GET", "/apps/a1/ui/../../api/v1/chats", "", 400, nullptr},
        {"GET", "/sdk/orvo.global.js", "", 200, "*"},
        {"GET", "/health", "", 200, nullptr},
        {"GET", "/", "", 404, nullptr},
        {"GET", "/ws", upgrade, 501, nullptr},
        {"GET", "/ws/app/a1", upgrade, 501, "a1"},
        {"GET", "/ws/app/a2", upgrade, 501, "a2"},
        {"GET", "/ws/voice/conversation", upgrade, 501, nullptr},
    };
    struct Origin {
        const char* origin;        // nullptr: no header
        const char* reaches_only;  // the app whose endpoints alone it may reach; nullptr: every endpoint
        bool foreign;              // refused everywhere
    };
    const Origin origins[] = {
        {nullptr, nullptr, false},
        {"http://localhost:27895", nullptr, false},
        {"orvoapp://a1", "a1", false},
        {"orvoapp://a2", "a2", false},
        {"orvoapp://A1", "A1", false},
        {"https://evil.com", nullptr, true},
    };
    for (const auto& o : origins) {
        std::string origin_line = o.origin ? std::string("Origin: ") + o.origin + "\r\n" : std::string();
        for (const auto& e : endpoints) {
            bool own = o.reaches_only && e.app && (std::string_view(e.app) == "*" || std::string_view(e.app) == o.reaches_only);
            bool admitted = !o.foreign && (!o.reaches_only || own);
            auto res = server.request(e.method, e.target, e.extra + origin_line);
            const char* shown = o.origin ? o.origin : "(none)";
            if (!admitted) {
                EXPECT_EQ(res.status, 403) << shown << " " << e.method << " " << e.target;
                EXPECT_EQ(res.body, R"({"error":"origin not allowed"})") << shown << " " << e.target;
                EXPECT_FALSE(res.has_header("access-control-allow-origin")) << shown << " " << e.target;
                continue;
            }
            EXPECT_EQ(res.status, e.admitted) << shown << " " << e.method << " " << e.target;
            if (o.origin && e.extra.empty()) {
                EXPECT_EQ(res.header("access-control-allow-origin"), o.origin) << shown << " " << e.target;
            }
        }
    }
    // A preflight from an app page for the rest of the API is refused too.
    auto preflight = server.request("OPTIONS", "/api/v1/providers",
                                    "Origin: orvoapp://a1\r\nAccess-Control-Request-Method: POST\r\n");
    EXPECT_EQ(preflight.status, 403);
    EXPECT_FALSE(preflight.has_header("access-control-allow-origin"));
}

// An app page served at /apps/<id>/ui/ runs sandboxed: its requests carry
// the opaque origin "null", which reaches only the app routes that ask for
// an app's token and the apps' interface files, never the rest of the API
// (an integration whose command the program would run, say).
TEST(OriginCheck, ASandboxedAppPageReachesOnlyTheAppTokenRoutes) {
    RouterParts parts;
    parts.api = echo_handlers();
    parts.is_app_agent = [](std::string_view id) -> types::Result<bool> { return id == "a1"; };
    RouterServer server(std::move(parts));
    struct Case {
        const char* method;
        const char* target;
        bool admitted;
    };
    const Case cases[] = {
        {"POST", "/api/v1/integrations", false},
        {"GET", "/api/v1/chats", false},
        {"GET", "/api/v1/agent/settings", false},
        {"GET", "/api/v1/apps/a1/identity", false},
        {"GET", "/api/v1/apps/a1/api/items", false},
        {"GET", "/api/v1/apps/a1/ui/index.html", true},
        {"GET", "/apps/a1/ui/assets/index.js", true},
        {"GET", "/apps/a1/other", false},
        {"GET", "/apps/a1/ui/../../api/v1/chats", false},
        {"GET", "/api/v1/apps/a1/storagex", false},
        {"GET", "/api/v1/apps/a1/storage/../../../chats", false},
        {"GET", "/api/v1/apps//storage", false},
        {"GET", "/api/v1/apps/../agents/invoke", false},
        {"GET", "/apps/./ui/index.html", false},
        {"GET", "/ws/app/a1", false},
        {"GET", "/health", false},
        {"GET", "/api/v1/apps/a1/storage", true},
        {"PUT", "/api/v1/apps/a1/storage/k", true},
        {"POST", "/api/v1/apps/a1/http/proxy", true},
        {"POST", "/api/v1/apps/a1/ravik/complete", true},
        {"POST", "/api/v1/apps/a1/agents/invoke", true},
        {"GET", "/sdk/orvo.global.js", true},
    };
    for (const auto& c : cases) {
        auto res = server.request(c.method, c.target, "Origin: null\r\n");
        if (!c.admitted) {
            EXPECT_EQ(res.status, 403) << c.method << " " << c.target;
            EXPECT_EQ(res.body, R"({"error":"origin not allowed"})") << c.target;
            EXPECT_FALSE(res.has_header("access-control-allow-origin")) << c.target;
            continue;
        }
        // What the route answers after the door is not at issue, so the test asks for no more than
        // "not 403".
        EXPECT_NE(res.status, 403) << c.method << " " << c.target << ": " << res.body;
        EXPECT_EQ(res.header("access-control-allow-origin"), "null") << c.target;
    }
    auto preflight = server.request("OPTIONS", "/api/v1/integrations",
                                    "Origin: null\r\nAccess-Control-Request-Method: POST\r\n");
    EXPECT_EQ(preflight.status, 403);
    EXPECT_FALSE(preflight.has_header("access-control-allow-origin"));
}

// A page of another site reaches the server without an Origin header by
// navigating or loading an image; such a request never gets a read that
// does something (here: the echo handlers answer every route they reach).
TEST(OriginCheck, AnotherSitesNavigationReachesNoReadThatActs) {
    RouterParts parts;
    parts.api = echo_handlers();
    RouterServer server(std::move(parts));
    // These answer GET but start something, so the rule goes by route and not by method. The query
    // is no part of the match, and %63 is an encoded c, so the last entry must be recognised as
    // update/check after decoding.
    const char* acting[] = {"/api/v1/orvoai/open", "/api/v1/orvoai/oauth/start?x=1", "/api/v1/update/check",
                            "/api/v1/agent/voice-sample/alloy", "/api/v1/integrations/github/oauth-url",
                            "/api/v1/update/%63heck"};
    // openx only begins like an acting route. The two callbacks must stay open to other sites,
    // since a sign-in ends with the provider's site sending the browser there.
    const char* reads[] = {"/health", "/api/v1/chats", "/api/v1/orvoai/openx", "/api/v1/integrations/oauth/callback",
                           "/auth/orvoai/callback?code=c"};
    // same-site is refused like cross-site because a site does not include the port: a page on
    // another localhost port counts as the same site.
    for (const char* site : {"cross-site", "same-site"}) {
        const std::string header = std::string("Sec-Fetch-Site: ") + site + "\r\n";
        for (const char* target : acting) {
            auto res = server.request("GET", target, header);
            EXPECT_EQ(res.status, 403) << site << " " << target;
            EXPECT_EQ(res.body, R"({"error":"origin not allowed"})") << target;
        }
        for (const char* target : reads) EXPECT_NE(server.request("GET", target, header).status, 403) << target;
    }
    // same-origin is the interface itself, and none is an address the user typed or a bookmark.
    for (const char* site : {"same-origin", "none"}) {
        for (const char* target : acting)
            EXPECT_NE(server.request("GET", target, std::string("Sec-Fetch-Site: ") + site + "\r\n").status, 403)
                << site << " " << target;
    }
    for (const char* target : acting) EXPECT_NE(server.request("GET", target).status, 403) << "a program: " << target;
    // With a trusted Origin the origin rule alone judges.
    EXPECT_NE(server.request("GET", "/api/v1/update/check",
                             "Origin: http://localhost:27895\r\nSec-Fetch-Site: same-site\r\n")
                  .status,
              403);
}

TEST(CrossOrigin, ServerWideAndAppPolicies) {
    // Counts the runs of the chats handler, so the test can tell an answer given by the door from
    // one that got as far as the route.
    int calls = 0;
    RouterParts parts;
    parts.api = echo_handlers();
    parts.api.set("list_chats", [&calls](net::Request&) {
        ++calls;
        return net::Response::json(200, "[]");
    });
    RouterServer server(std::move(parts));

    auto allowed = server.request("GET", "/api/v1/chats", "Origin: http://localhost:27895\r\n");
    EXPECT_EQ(allowed.header("access-control-allow-origin"), "http://localhost:27895");
    EXPECT_EQ(allowed.header("access-control-allow-credentials"), "true");
    EXPECT_NE(allowed.header("vary").find("origin"), std::string::npos);

    // Another program's page on this machine: refused, and not readable cross-origin.
    int before = calls;
    auto foreign = server.request("GET", "/api/v1/chats", "Origin: http://localhost:5174\r\n");
    EXPECT_EQ(foreign.status, 403);
    EXPECT_FALSE(foreign.has_header("access-control-allow-origin"));
    // The first request raised the count to 1 and it is still 1: the refusal came before the
    // handler, not merely in front of its answer.
    EXPECT_EQ(calls, before);

    // App routes echo an admitted origin and never answer every origin.
    auto app_plain = server.request("GET", "/api/v1/apps/a1/identity");
    // Without an Origin there is nothing to echo, and a "*" would open the route to every page.
    EXPECT_FALSE(app_plain.has_header("access-control-allow-origin"));
    auto app_listed = server.request("GET", "/api/v1/apps/a1/identity", "Origin: orvoapp://a1\r\n");
    EXPECT_EQ(app_listed.header("access-control-allow-origin"), "orvoapp://a1");
    auto chats_plain = server.request("GET", "/api/v1/chats");
    EXPECT_FALSE(chats_plain.has_header("access-control-allow-origin"));

    // Taken again, because the plain request for the chats above ran the handler once more and the
    // count is now 2.
    before = calls;
    const std::string ask = "Access-Control-Request-Method: PUT\r\n"
                            "Access-Control-Request-Headers: authorization, content-type\r\n";
    // The preflight is answered without running the handler, as the unchanged count below shows.
    // The allowed methods go beyond the PUT that was asked for, while the allowed headers repeat
    // the request's own list.
    auto preflight = server.request("OPTIONS", "/api/v1/chats", "Origin: http://127.0.0.1:27895\r\n" + ask);
    EXPECT_EQ(preflight.status, 200);
    EXPECT_EQ(preflight.body, "");
    EXPECT_EQ(preflight.header("access-control-allow-origin"), "http://127.0.0.1:27895");
    EXPECT_EQ(preflight.header("access-control-allow-methods"), "GET,POST,PUT,DELETE,OPTIONS,PATCH");
    EXPECT_EQ(preflight.header("access-control-allow-headers"), "authorization, content-type");
    EXPECT_FALSE(preflight.has_header("access-control-max-age"));
    EXPECT_EQ(calls, before);

    // The preview server's page: foreign unless the development switch is on.
    EXPECT_EQ(server.request("OPTIONS", "/api/v1/chats", "Origin: http://127.0.0.1:4173\r\n" + ask).status, 403);
    RouterParts dev_parts;
    dev_parts.dev_origins = true;
    RouterServer dev(std::move(dev_parts));
    auto dev_preflight = dev.request("OPTIONS", "/api/v1/chats", "Origin: http://127.0.0.1:4173\r\n" + ask);
    EXPECT_EQ(dev_preflight.status, 200);
    EXPECT_EQ(dev_preflight.header("access-control-allow-origin"), "http://127.0.0.1:4173");
}

TEST(SecurityHeaders, OnEveryAnswerAndApiHeadersOnTheApi) {
    RouterServer server({});
    auto health = server.request("GET", "/health");
    EXPECT_EQ(health.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(health.header("x-frame-options"), "DENY");
    EXPECT_FALSE(health.has_header("pragma"));
    auto api = server.request("GET", "/api/v1/chats");
    EXPECT_EQ(api.header("cache-control"), "no-store, no-cache, must-revalidate, private");
    EXPECT_EQ(api.header("content-security-policy"), "default-src 'none'; frame-ancestors 'none'");
    // Files may be shown in a frame of the interface: X-Frame-Options is left out, and the
    // policy's frame-ancestors 'self' limits framing to the server's own origin.
    auto files = server.request("GET", "/api/v1/files/a.txt");
    EXPECT_FALSE(files.has_header("x-frame-options"));
    EXPECT_NE(files.header("content-security-policy").find("frame-ancestors 'self'"), std::string::npos);
    // The route does not take this method, so no handler runs, and the 405 still has to carry the
    // API's headers.
    auto not_allowed = server.request("DELETE", "/api/v1/chats");
    EXPECT_EQ(not_allowed.status, 405);
    EXPECT_EQ(not_allowed.header("pragma"), "no-cache");
}

}  // namespace
}  // namespace orvo::server::test
