// The real program's extension socket: it reads messages up to 64 MiB,
// which the interface socket refuses (its limit stays the server's 16 MiB).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "net/http_client.h"
#include "support/eventually.h"
#include "support/orvo_process.h"
#include "support/temp_dir.h"
#include "support/ws_test_client.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A tool answer of about 20 MiB, as a page's text or a screenshot makes.
std::string large_answer() {
    return json({{"type", "tool_response"}, {"id", 1}, {"result", std::string(std::size_t{20} << 20, 'p')}}).dump();
}

TEST(ExtensionSocketBinary, ReadsA20MiBMessageThatTheInterfaceSocketRefuses) {
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    net::Headers headers;
    headers.set("X-Orvo-Extension-Secret", orvo::test::read_file(orvo.home() / ".extension-secret"));
    net::HttpClient http;
    auto connected = [&] {
        auto r = http.get(orvo.base_url() + "/api/v1/browser/status");
        return r && r->status == 200 && json::parse(r->body)["extensionConnected"] == true;
    };

    // Its first message registers the connection: read whole, it stays open.
    orvo::test::WsTestClient relay(orvo.port(), "/ws/extension", headers);
    ASSERT_TRUE(relay.ok()) << relay.error().message;
    ASSERT_TRUE(relay.send(large_answer()));
    EXPECT_TRUE(orvo::test::eventually(connected));
    EXPECT_FALSE(relay.next(1s));
    EXPECT_EQ(relay.error().kind, net::WsError::Kind::Timeout) << relay.error().message;
    EXPECT_TRUE(relay.client().is_open());

    // The server fails the connection as soon as the frame announces its
    // size, so the client may fail sending before it reads the close frame.
    orvo::test::WsTestClient ui(orvo.port(), "/ws");
    ASSERT_TRUE(ui.ok()) << ui.error().message;
    (void)ui.send(large_answer());
    while (ui.next(30s)) {
    }
    EXPECT_NE(ui.error().kind, net::WsError::Kind::Timeout) << ui.error().message;
    EXPECT_FALSE(ui.client().is_open());
    if (ui.error().kind == net::WsError::Kind::Closed && ui.error().close_info.code != 1006) {
        EXPECT_EQ(ui.error().close_info.code, 1009);
    }
}

}  // namespace
}  // namespace orvo::server::test
