// GET /api/v1/browser/status of the real program: the built-in browser is
// available when one is found, and no extension is connected. (The program
// adds the login shell's PATH, so "none found" is shown in tests/browser.)
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "net/http_client.h"
#include "support/eventually.h"
#include "support/orvo_process.h"
#include "support/temp_dir.h"
#include "support/ws_test_client.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;

TEST(BrowserStatusBinary, ReportsTheBuiltInBrowserAndNoExtension) {
    orvo::test::TempDir empty;
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        bool built_in;
    } cases[] = {
        {"VELKIN_BIN names a file", {{"PATH", empty.path().string()}, {"VELKIN_BIN", "/bin/sh"}}, true},
        {"chromium on PATH", {{"PATH", "/usr/bin:/bin"}, {"VELKIN_BIN", ""}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        orvo::test::OrvoProcess orvo({.env = c.env});
        ASSERT_TRUE(orvo.running()) << orvo.error();
        net::HttpClient http;
        auto r = http.get(orvo.base_url() + "/api/v1/browser/status");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
        EXPECT_EQ(r->body, json({{"builtInAvailable", c.built_in}, {"extensionConnected", false}}).dump());
    }
}

}  // namespace
}  // namespace orvo::server::test

namespace orvo::server::test {
namespace {

// A fake extension relay on /ws/extension: after its hello the status
// shows the extension connected, and after it leaves no longer.
TEST(BrowserStatusBinary, AFakeExtensionShowsAsConnected) {
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    auto secret = orvo::test::read_file(orvo.home() / ".extension-secret");
    ASSERT_FALSE(secret.empty());
    net::HttpClient http;
    auto connected = [&] {
        auto r = http.get(orvo.base_url() + "/api/v1/browser/status");
        return r && r->status == 200 && json::parse(r->body)["extensionConnected"] == true;
    };
    net::Headers headers;
    headers.set("X-Orvo-Extension-Secret", secret);
    {
        orvo::test::WsTestClient relay(orvo.port(), "/ws/extension", headers);
        ASSERT_TRUE(relay.ok());
        ASSERT_TRUE(relay.send(R"({"browser":"chrome","relay":true,"type":"hello"})"));
        EXPECT_TRUE(orvo::test::eventually(connected));
        relay.close();
    }
    EXPECT_TRUE(orvo::test::eventually([&] { return !connected(); }));
}

// The program's own admission of /ws/extension: a page's Origin is refused
// even with the right secret, and so is a wrong secret.
TEST(BrowserStatusBinary, TheExtensionSocketRefusesAnOriginAndAWrongSecret) {
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    const std::string secret = orvo::test::read_file(orvo.home() / ".extension-secret");
    ASSERT_FALSE(secret.empty());
    struct Case {
        std::optional<std::string> origin;
        std::string secret;
        const char* body;
    };
    const Case cases[] = {
        {"http://127.0.0.1:" + std::to_string(orvo.port()), secret, "extension endpoint"},
        {std::nullopt, secret + "x", "unauthorized"},
        {std::nullopt, "", "unauthorized"},
    };
    net::HttpClient http;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        net::Headers headers;
        headers.set("Connection", "Upgrade");
        headers.set("Upgrade", "websocket");
        headers.set("Sec-WebSocket-Version", "13");
        headers.set("Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ==");
        if (c.origin) headers.set("Origin", *c.origin);
        if (!c.secret.empty()) headers.set("X-Orvo-Extension-Secret", c.secret);
        auto r = http.get(orvo.base_url() + "/ws/extension", headers);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 403) << r->body;
        EXPECT_EQ(r->body, c.body);
    }
    // Nothing was admitted.
    auto status = http.get(orvo.base_url() + "/api/v1/browser/status");
    ASSERT_TRUE(status && status->status == 200);
    EXPECT_EQ(json::parse(status->body)["extensionConnected"], false);
}

}  // namespace
}  // namespace orvo::server::test
