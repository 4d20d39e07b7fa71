// The real program's front door on loopback ephemeral ports: which pages it
// trusts, on HTTP and on its sockets; how the interface and the API answer.
#include <gtest/gtest.h>

#include <string>

#include "net/http_client.h"
#include "support/orvo_process.h"
#include "support/ws_test_client.h"

namespace orvo::server::test {
namespace {

// Sends one GET with the Origin header and returns the answer's status. -1 stands for no answer at
// all, a number that no HTTP answer has.
int status_with_origin(const orvo::test::OrvoProcess& orvo, const std::string& path, const std::string& origin) {
    net::HttpClient http;
    auto r = http.send(net::HttpRequest::get(orvo.base_url() + path).header("Origin", origin));
    return r ? r->status : -1;
}

// Admission needs a first text frame from the server as well as the handshake, so a socket that
// opens and then stays silent or closes counts as refused. After a failed handshake the && stops
// before waiting for a frame.
bool socket_admitted(const orvo::test::OrvoProcess& orvo, const std::string& origin) {
    orvo::test::WsTestClient ws(orvo.port(), "/ws", net::Headers{{"Origin", origin}});
    return ws.ok() && ws.next_text().has_value();
}

TEST(DoorBinary, OnlyTheAppsOwnPagesAreTrustedOnHttpAndSockets) {
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    // The port is known only when the program runs, so its own origins are built here and not
    // written as constants.
    const std::string own = "http://127.0.0.1:" + std::to_string(orvo.port());
    const std::string own_name = "http://localhost:" + std::to_string(orvo.port());
    struct Case {
        std::string origin;
        bool trusted;
    };
    // The neighbouring port is computed, not fixed: port 40000 gives 40001, and 65535 gives 65534,
    // since 65536 is no port.
    const Case cases[] = {
        {own, true},
        {own_name, true},
        // An installed app's page: only its own app routes (below).
        {"orvoapp://notes", false},
        // Another program's page on this machine, on any other port.
        {"http://localhost:8000", false},
        {"http://127.0.0.1:" + std::to_string(orvo.port() == 65535 ? 65534 : orvo.port() + 1), false},
        // The development server, without the development switch.
        {"http://localhost:5173", false},
        {"https://evil.example", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(status_with_origin(orvo, "/api/v1/chats", c.origin), c.trusted ? 200 : 403) << c.origin;
        EXPECT_EQ(socket_admitted(orvo, c.origin), c.trusted) << c.origin;
    }
    // The app's page may not add a provider, reaches its own app routes
    // and not another app's.
    net::HttpClient http;
    auto added = http.send(net::HttpRequest::post_json(orvo.base_url() + "/api/v1/providers", "{}")
                               .header("Origin", "orvoapp://notes"));
    ASSERT_TRUE(added);
    // "{}" names no provider, so the 403 shows that the origin is judged before the body is.
    EXPECT_EQ(added->status, 403);
    EXPECT_FALSE(added->headers.contains("access-control-allow-origin"));
    // What the route says about this app does not matter here, only whether the door refuses,
    // hence "not 403" instead of a fixed status.
    EXPECT_NE(status_with_origin(orvo, "/api/v1/apps/notes/identity", "orvoapp://notes"), 403);
    EXPECT_EQ(status_with_origin(orvo, "/api/v1/apps/other/identity", "orvoapp://notes"), 403);
}

TEST(DoorBinary, DevelopmentSwitchAlsoTrustsTheInterfaceDevServers) {
    orvo::test::OrvoProcess orvo({.env = {{"ORVO_DEV_ORIGINS", "true"}}});
    ASSERT_TRUE(orvo.running()) << orvo.error();
    for (const char* dev : {"http://localhost:5173", "http://127.0.0.1:4173"}) {
        EXPECT_EQ(status_with_origin(orvo, "/api/v1/chats", dev), 200) << dev;
        EXPECT_TRUE(socket_admitted(orvo, dev)) << dev;
    }
    // The switch widens the list by certain ports, not to the whole machine: port 8000 stays
    // refused over HTTP and on the socket.
    EXPECT_EQ(status_with_origin(orvo, "/api/v1/chats", "http://localhost:8000"), 403);
    EXPECT_FALSE(socket_admitted(orvo, "http://localhost:8000"));
}

TEST(DoorBinary, InterfaceAnswersCompressedFramedAndApiMissesInJson) {
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    net::HttpClient http;
    auto page = http.send(net::HttpRequest::get(orvo.base_url() + "/").header("Accept-Encoding", "gzip"));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->headers.value_or("content-encoding"), "gzip");
    // 1f 8b are the two bytes that open a gzip member; the body is compared as it came, without
    // inflating.
    EXPECT_TRUE(page->body.starts_with("\x1f\x8b")) << "not a gzip body";
    EXPECT_EQ(page->headers.value_or("x-frame-options"), "DENY");

    auto embed = http.send(net::HttpRequest::get(orvo.base_url() + "/chat-embed/agent-1"));
    ASSERT_TRUE(embed);
    EXPECT_EQ(embed->status, 200);
    EXPECT_FALSE(embed->headers.contains("x-frame-options"));

    auto missing = http.send(net::HttpRequest::get(orvo.base_url() + "/api/v1/no-such-thing"));
    ASSERT_TRUE(missing);
    // A path outside the API can fall back to the interface's page. Under /api/v1 a miss must stay
    // JSON, or a client would be handed HTML to parse.
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, R"({"error":"not found"})");
    EXPECT_EQ(missing->headers.value_or("content-type"), "application/json");
}

}  // namespace
}  // namespace orvo::server::test
