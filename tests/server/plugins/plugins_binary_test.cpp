// The real program with the scripted demo plugin in its user plugins
// folder: the plugin is listed, a saved setting reaches the plugin's next
// command, also after a restart (start-up fills the plugin's environment
// from the stored settings), and a removal takes the plugin away; and an
// account sign-in through the cloud's relay, heard on an interface socket,
// whose callback reaches the plugin's listener once.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "net/http_client.h"
#include "one_shot_listener.h"
#include "server/plugins/oauth_relay.h"
#include "support/demo_plugin.h"
#include "support/orvo_process.h"
#include "support/ws_session.h"

namespace orvo::server::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Bundles the running program with a client. The address is asked from the process at every call,
// so the same object keeps working after a restart.
struct Program {
    orvo::test::OrvoProcess orvo;
    net::HttpClient http;

    std::string url(const std::string& path) const { return orvo.base_url() + "/api/v1" + path; }
    std::pair<int, json> send(net::HttpRequest req) {
        auto r = http.send(req);
        // A request without an answer becomes status 0 and null, which fails the caller's
        // comparison and does not end the test with an exception.
        if (!r) return {0, nullptr};
        // With exceptions switched off, a body that is not JSON gives a discarded value that
        // equals no expected answer.
        return {r->status, json::parse(r->body, nullptr, false)};
    }
};

// The "plugin_auth_*" frames of the socket, up to the first complete or
// error one.
std::vector<std::pair<std::string, json>> sign_in_frames(orvo::test::WsTestClient& ws) {
    std::vector<std::pair<std::string, json>> out;
    // The 60 s wait starts anew with every frame, so unrelated traffic could keep the loop alive
    // without end; the cap on frames bounds it.
    for (int frames = 0; frames < 10'000; ++frames) {
        auto text = ws.next_text(60s);
        if (!text) break;
        auto frame = json::parse(*text, nullptr, false);
        // Text that is not a JSON object gets an empty type and is skipped like any other
        // unrelated frame.
        const std::string type = frame.is_object() ? frame.value("type", "") : "";
        if (!type.starts_with("plugin_auth_")) continue;
        out.emplace_back(type, frame["data"]);
        if (type == "plugin_auth_complete" || type == "plugin_auth_error") break;
    }
    return out;
}

// A file that cannot be opened gives an empty string, so callers check the length of what they
// read.
std::string file_text(const fs::path& path) {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

TEST(PluginsProgram, ListSettingsAcrossARestartAndRemoval) {
    Program p;
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    // Copied in while the program is already running; the list below must find it without a
    // restart.
    const auto folder = orvo::test::install_demo_plugin(p.orvo.home() / "user" / "plugins");

    auto [status, list] = p.send(net::HttpRequest::get(p.url("/plugins")));
    ASSERT_EQ(status, 200);
    ASSERT_EQ(list["total"], 1) << list.dump();
    // The entry has the same 18 members that the route tests check one by one.
    EXPECT_EQ(list["plugins"][0].size(), 18u);
    EXPECT_EQ(list["plugins"][0]["source"], "user");

    auto saved = p.send(net::HttpRequest::put_json(p.url("/plugins/demo/config"), R"({"API_URL":"https://saved"})"));
    ASSERT_EQ(saved.first, 200) << saved.second.dump();
    // The scripted plugin answers this route with the settings it sees in its environment, so the
    // saved value is observed from within the plugin's own process.
    EXPECT_EQ(p.send(net::HttpRequest::get(p.url("/plugins/demo/api/env"))).second, json({{"API_URL", "https://saved"}}));

    ASSERT_TRUE(p.orvo.restart()) << p.orvo.error();
    // The new process was sent no setting, so the value can only come from the database.
    EXPECT_EQ(p.send(net::HttpRequest::get(p.url("/plugins/demo/api/env"))).second, json({{"API_URL", "https://saved"}}));

    auto removed = p.send(net::HttpRequest::del(p.url("/plugins/demo")));
    EXPECT_EQ(removed, (std::pair<int, json>{200, {{"message", "Plugin removed"}}}));
    // The removal deletes the plugin's files as well as its entry in the list.
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(p.send(net::HttpRequest::get(p.url("/plugins"))).second["total"], 0);
}

TEST(PluginsProgram, AnAccountSignInThroughTheCloudRelay) {
    Program p{orvo::test::OrvoProcess({.env = {{"ORVOAI_PUBLIC_OAUTH", "1"}}}), {}};
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    const auto folder = orvo::test::install_demo_plugin(p.orvo.home() / "user" / "plugins");
    const std::string bot_id = file_text(p.orvo.home() / "bot_id");
    // The usual text of a UUID: 32 hex digits and four hyphens. An unreadable file or a trailing
    // newline would change the length.
    ASSERT_EQ(bot_id.size(), 36u) << bot_id;
    // Connected before the sign-in is requested, or the started frame could be sent with nobody
    // listening.
    orvo::test::WsSession ws(p.orvo.port());
    ASSERT_TRUE(ws.ok()) << ws.failure();

    auto started = p.send(net::HttpRequest::post_json(p.url("/plugins/demo/accounts/login"),
                                                      R"({"agentId":"a1","accountLabel":"Me@x.io"})"));
    EXPECT_EQ(started, (std::pair<int, json>{200, {{"started", true}}}));
    // The login prints its address on both streams: one frame all the same.
    const auto frames = sign_in_frames(ws);
    EXPECT_EQ(frames, (std::vector<std::pair<std::string, json>>{
                          {"plugin_auth_started", {{"label", "Demo account"}, {"plugin", "demo"}}},
                          {"plugin_auth_url", {{"plugin", "demo"}, {"url", "https://auth.example/authorize?client=demo"}}},
                          {"plugin_auth_complete", {{"account", "Me@x.io"}, {"plugin", "demo"}}}}));

    const fs::path profile = p.orvo.home() / "orvo" / "plugin-profiles" / "a1" / "demo" / "Me_x.io";
    EXPECT_EQ(orvo::test::demo_log_lines(folder, "value: DEMO_PROFILE="), std::vector<std::string>{profile.string()});
    EXPECT_EQ(orvo::test::demo_log_lines(folder, "value: ORVO_OAUTH_REDIRECT_URI="),
              std::vector<std::string>{"https://api.orvoai.invalid/oauth/plugin/callback"});
    // The complete frame has arrived, so the login has run and its log can be read without
    // polling.
    const auto states = orvo::test::demo_log_lines(folder, "value: ORVO_OAUTH_STATE=");
    const auto ports = orvo::test::demo_log_lines(folder, "value: ORVO_OAUTH_PORT=");
    // Exactly one line each shows that the login ran once, and makes the [0] below valid.
    ASSERT_EQ(states.size(), 1u);
    ASSERT_EQ(ports.size(), 1u);
    auto decoded = decode_relay_state(states[0]);
    ASSERT_TRUE(decoded);
    // The state carries this installation's own id next to the port and nonce, so a callback that
    // arrives at the cloud can be matched to this program.
    EXPECT_EQ(decoded->bot_id, bot_id);
    EXPECT_EQ(std::to_string(decoded->port), ports[0]);
    EXPECT_EQ(decoded->nonce.size(), 64u);
    EXPECT_EQ(decoded->nonce.find_first_not_of("0123456789abcdef"), std::string::npos);

    // The cloud relays the provider's callback to the plugin's listener, once.
    OneShotListener listener("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, decoded->port);
    ASSERT_EQ(listener.port(), decoded->port);
    const std::string query = "code=c1&state=" + states[0];
    EXPECT_EQ(p.send(net::HttpRequest::get(p.url("/plugins/oauth/relay?" + query))),
              (std::pair<int, json>{200, {{"message", "ok"}, {"status", 200}}}));
    // The query goes through unchanged, state included.
    EXPECT_TRUE(listener.request().starts_with("GET /?" + query + " HTTP/1.1\r\nHost: 127.0.0.1:" + ports[0] + "\r\n"))
        << listener.request();
    // The nonce was spent by the delivery above, so repeating the same callback cannot reach the
    // listener again.
    EXPECT_EQ(p.send(net::HttpRequest::get(p.url("/plugins/oauth/relay?" + query))),
              (std::pair<int, json>{403, {{"message", "unknown or expired auth attempt"}, {"status", 403}}}));

    EXPECT_EQ(p.send(net::HttpRequest::get(p.url("/plugins/demo/accounts?agentId=a1"))).second,
              json({{"accounts", {{{"accountLabel", "Me@x.io"}, {"isPrimary", true}, {"needsReauth", false}}}}}));
    EXPECT_TRUE(fs::exists(profile / "token"));
    // "%40" is the encoded "@", so the label has to be decoded before the account is looked up.
    EXPECT_EQ(p.send(net::HttpRequest::del(p.url("/plugins/demo/accounts?agentId=a1&accountLabel=Me%40x.io"))),
              (std::pair<int, json>{200, {{"ok", true}}}));
    // Removing the account also deletes its folder, and with it the token checked above.
    EXPECT_FALSE(fs::exists(profile));
    ws.close();
}

}  // namespace
}  // namespace orvo::server::test
