// The relay of a plugin's OAuth callback over the real route: a relayed
// sign-in of the demo plugin hands it a state and a port, the callback's
// query reaches a listener on that port once, and the relay's answers for
// listeners that answer 204 or 302, close at once or stay silent; also the
// state and query readers and the attempt table on their own.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "config/data_dir.h"
#include "core/encoding.h"
#include "one_shot_listener.h"
#include "plugin_routes_fixture.h"
#include "server/plugins/oauth_relay.h"
#include "server/runs/event_hub.h"
#include "support/eventually.h"

namespace orvo::server::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orvo::test::demo_log_lines;
using namespace std::chrono_literals;

// Adds the nonce to the process-wide table before encoding it, so a relay request with the
// returned state finds an attempt to claim. The default nonce is made anew at each call, so
// several states in one test never share an attempt. The unpadded base64url text goes into a query
// as it is, without percent-encoding.
std::string pending_state(std::uint16_t port, const std::string& nonce = new_relay_nonce()) {
    PendingOAuthAttempts::instance().add(nonce, port);
    return encode_relay_state({"bot-1", nonce, port});
}

class PluginOAuthRelayTest : public PluginRoutesTest {
protected:
    // Returns status and parsed body as one pair, so a single comparison covers both. The query
    // brings its own "?", which lets an empty string ask the bare route.
    std::pair<int, json> relay(const std::string& query) {
        auto res = get("/plugins/oauth/relay" + query);
        return {res.status, body_json(res)};
    }
};

TEST_F(PluginOAuthRelayTest, ARelayedSignInIsForwardedToThePluginsListenerOnce) {
    const fs::path folder = orvo::test::install_demo_plugin(user_dir());
    env_.set("ORVOAI_PUBLIC_OAUTH", "1");
    const std::string bot_id = "5f0c1a2b-3d4e-4f60-8a7b-9c0d1e2f3a4b";
    ASSERT_TRUE(config::write_bot_id(bot_id));
    auto hub = std::make_shared<EventHub>();
    auto rx = hub->subscribe();
    // Registered by hand because this test needs the event hub and a cloud address in the routes.
    // Both must be in place before the server starts and the sign-in runs.
    register_plugins_handlers({plugins_, store_, &encryptor_, nullptr, hooks_, nullptr, nullptr, nullptr, nullptr, hub,
                               "https://api.cloud.example:8443/v1"},
                              parts_.api);
    serve();
    ASSERT_EQ(post("/plugins/demo/accounts/login", R"({"agentId":"a1","accountLabel":"Me@x.io"})").status, 200);
    // The sign-in answers before the plugin has written its log, so the test polls for the state
    // line. Without the wait, the [0] below could index an empty list.
    ASSERT_TRUE(orvo::test::eventually([&] { return !demo_log_lines(folder, "value: ORVO_OAUTH_STATE=").empty(); }));
    const std::string state = demo_log_lines(folder, "value: ORVO_OAUTH_STATE=")[0];
    const std::string port_text = demo_log_lines(folder, "value: ORVO_OAUTH_PORT=")[0];
    // The redirect address keeps the cloud address's scheme, host and port 8443, while its path
    // "/v1" gives way to the callback path.
    EXPECT_EQ(demo_log_lines(folder, "value: ORVO_OAUTH_REDIRECT_URI="),
              std::vector<std::string>{"https://api.cloud.example:8443/oauth/plugin/callback"});
    auto decoded = decode_relay_state(state);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->bot_id, bot_id);
    EXPECT_EQ(std::to_string(decoded->port), port_text);
    // Thirty-two bytes written as lower-case hex give 64 characters.
    EXPECT_EQ(decoded->nonce.size(), 64u);
    EXPECT_EQ(decoded->nonce.find_first_not_of("0123456789abcdef"), std::string::npos);

    // The test stands in as the plugin's listener on the port named in the state. It has to listen
    // before the relay is called, and the next assertion stops the test if it ended up on another
    // port.
    OneShotListener listener("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, decoded->port);
    ASSERT_EQ(listener.port(), decoded->port);
    const std::string query = "code=c1&state=" + state;
    EXPECT_EQ(relay("?" + query), (std::pair<int, json>{200, {{"message", "ok"}, {"status", 200}}}));
    // The comparison runs through the blank line that ends the head, so the query must arrive
    // unchanged on path "/" and one more header would fail it.
    EXPECT_TRUE(listener.request().starts_with("GET /?" + query + " HTTP/1.1\r\nHost: 127.0.0.1:" + port_text +
                                               "\r\nConnection: close\r\n\r\n"))
        << listener.request();
    // The state still decodes as before; only its nonce is gone from the table, claimed by the
    // first request. Hence 403 and not 400.
    EXPECT_EQ(relay("?" + query),
              (std::pair<int, json>{403, {{"message", "unknown or expired auth attempt"}, {"status", 403}}}));
}

TEST_F(PluginOAuthRelayTest, TheRelaysAnswersForEachKindOfListener) {
    start();
    OneShotListener no_content("HTTP/1.1 204 No Content\r\n\r\n");
    OneShotListener redirect("HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n");
    OneShotListener closing("");
    // Unlike the listener above, this one keeps the connection open without a word, so the relay
    // has to give up by itself.
    OneShotListener silent("", true);
    // An unreadable state gives 400, a readable one with an unregistered nonce 403, and a failed
    // delivery 502. Each malformed object breaks one rule: the first is 35 bytes long, so its
    // padded encoding ends in "="; port 70000 exceeds the 16-bit limit of 65535; the third has no
    // bot_id.
    const std::vector<std::tuple<std::string, int, std::string>> cases = {
        {"?state=" + pending_state(no_content.port()), 200, "ok"},
        {"?state=" + pending_state(redirect.port()), 502, "plugin listener rejected the callback"},
        {"?state=" + pending_state(closing.port()), 502, "plugin listener unreachable"},
        {"?state=" + pending_state(silent.port()), 502, "plugin listener unreachable"},
        {"", 400, "missing state"},
        {"?code=1", 400, "missing state"},
        {"?state=%%%", 400, "malformed state"},
        {"?state=" + core::encode_base64url("{\"bot_id\":\"b\",\"nonce\":\"n\",\"port\":1}"), 400, "malformed state"},
        {"?state=" + core::encode_base64url_nopad("{\"bot_id\":\"b\",\"nonce\":\"n\",\"port\":70000}"), 400,
         "malformed state"},
        {"?state=" + core::encode_base64url_nopad("{\"nonce\":\"n\",\"port\":1}"), 400, "malformed state"},
        {"?state=" + core::encode_base64url_nopad("{\"bot_id\":\"b\",\"nonce\":\"never\",\"port\":1}"), 403,
         "unknown or expired auth attempt"},
    };
    for (const auto& [query, status, message] : cases) {
        EXPECT_EQ(relay(query), (std::pair<int, json>{status, {{"message", message}, {"status", status}}})) << query;
    }
}

// The table is shared by the whole process, so the nonces here differ from those of other tests.
// Times are passed in, which checks the ten-minute limit without waiting.
TEST(OAuthRelayParts, AttemptsServeOnceAndExpire) {
    auto& table = PendingOAuthAttempts::instance();
    const auto t0 = PendingOAuthAttempts::Clock::now();
    table.add("n-old", 1000, t0);
    EXPECT_EQ(table.claim("n-old", t0 + 599s), 1000);
    // Asked at the same moment as the successful claim, so the refusal comes from the claim and
    // not from age.
    EXPECT_EQ(table.claim("n-old", t0 + 599s), std::nullopt);
    table.add("n-late", 1001, t0);
    // The lifetime excludes its end: an age of 599 s is served, 600 s is not.
    EXPECT_EQ(table.claim("n-late", t0 + 600s), std::nullopt);
    // An expired attempt goes at the next registration.
    table.add("n-stale", 1002, t0);
    table.add("n-new", 1003, t0 + 601s);
    // Claimed as of t0, when its age would be zero, so only its removal by the registration at 601
    // s explains the refusal.
    EXPECT_EQ(table.claim("n-stale", t0), std::nullopt);
    EXPECT_EQ(table.claim("n-new", t0 + 601s), 1003);
}

TEST(OAuthRelayParts, StatesAndStatusLines) {
    const RelayState s{"bot", "abc", 4242};
    const std::string encoded = encode_relay_state(s);
    // Compared as exact text, so the key order and the absence of spaces count too.
    EXPECT_EQ(*core::decode_base64url_nopad(encoded), R"({"bot_id":"bot","nonce":"abc","port":4242})");
    auto back = decode_relay_state(encoded);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->nonce, "abc");
    EXPECT_EQ(back->port, 4242);
    // Decoding is strict: a single "=" of padding makes a valid state unreadable.
    EXPECT_FALSE(decode_relay_state(encoded + "="));
    // The empty pair between the ampersands is skipped, "%2B" becomes a plus and "+" a space, and
    // the first state wins over the later "2".
    EXPECT_EQ(relay_query_state("a=1&&state=x%2By+z&state=2"), "x+y z");

    // A sign before the digits and a bare newline are accepted. 99999 does not fit 16 bits, "2x0"
    // is not a number, and a line without a code gives no status.
    const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> lines = {
        {"HTTP/1.1 204 No Content\r\n", 204}, {"HTTP/1.1 +200 OK\n", 200}, {"HTTP/1.1\r\n", std::nullopt},
        {"", std::nullopt}, {"HTTP/1.1 99999 X\r\n", std::nullopt}, {"HTTP/1.1 2x0 X\r\n", std::nullopt},
    };
    for (const auto& [line, status] : lines) EXPECT_EQ(listener_status(line), status) << line;
}

}  // namespace
}  // namespace orvo::server::test
