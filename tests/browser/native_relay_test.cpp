// The native-messaging relay: its framing and message rules in process, its
// connection attempts against a closed port, and the real program started
// as the relay (as a browser starts it) between a test that speaks the
// browser's framing and the real server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "browser/native_frame.h"
#include "browser/native_relay.h"
#include "net/http_client.h"
#include "support/eventually.h"
#include "support/orvo_process.h"
#include "support/relay_process.h"

namespace orvo::browser {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

using orvo::test::native_length;

// A read(2) over a text, handing out at most `step` bytes a call.
ReadSome reader_of(const std::string& bytes, std::size_t step = 3) {
    auto at = std::make_shared<std::size_t>(0);
    return [&bytes, at, step](char* buffer, std::size_t size) -> long {
        std::size_t n = std::min({size, step, bytes.size() - *at});
        std::memcpy(buffer, bytes.data() + *at, n);
        *at += n;
        return static_cast<long>(n);
    };
}

TEST(NativeFrame, ReadsFramesAndTellsHowAStreamEnded) {
    using Kind = NativeReadEnd::Kind;
    const std::string two = native_frame(R"({"type":"ping"})") + native_frame("");
    auto read = reader_of(two);
    EXPECT_EQ(read_native_frame(read), R"({"type":"ping"})");
    EXPECT_EQ(read_native_frame(read), "");
    EXPECT_EQ(read_native_frame(read).error().kind, Kind::header_cut);

    struct Case {
        const char* name;
        std::string bytes;
        Kind end;
    } cases[] = {
        {"cut inside the length", std::string("\x05\x00", 2), Kind::header_cut},
        {"cut inside the message", native_length(10) + "abc", Kind::body_cut},
        {"a length past 64 MiB", native_length(kMaxNativeMessageBytes + 1) + "x", Kind::too_long},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = reader_of(c.bytes);
        auto got = read_native_frame(r);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind, c.end);
    }
    auto too_long = reader_of(cases[2].bytes);
    EXPECT_EQ(read_native_frame(too_long).error().length, 67'108'865u);

    const std::string largest = native_length(kMaxNativeMessageBytes) + std::string(kMaxNativeMessageBytes, ' ');
    auto whole = reader_of(largest, std::size_t{1} << 20);
    auto got = read_native_frame(whole);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), kMaxNativeMessageBytes);
}

TEST(NativeFrame, WhatTheRelayDoesWithTheExtensionsMessages) {
    struct Case {
        const char* message;
        std::optional<std::string> diagnostic, answer, to_server;
        bool send_failure_ends;
    } cases[] = {
        {R"({"type":"ping"})", std::nullopt, R"({"type":"pong"})", std::nullopt, false},
        {R"({"type":"PING"})", "ext\u2192server: type=PING", std::nullopt, R"({"type":"PING"})", true},
        {R"({"type":"hello","extension_id":"abc"})", "extension hello (v?, id=abc)", R"({"type":"connected"})",
         R"({"extension_id":"abc","type":"hello"})", false},
        {R"({"version":"1.2","type":"hello","extension_id":7})", "extension hello (v1.2, id=?)",
         R"({"type":"connected"})", R"({"extension_id":7,"type":"hello","version":"1.2"})", false},
        {R"({ "z": 1, "a": [1, 2] })", "ext\u2192server: type=", std::nullopt, R"({"a":[1,2],"z":1})", true},
        {R"({"type":5,"id":1})", "ext\u2192server: type=", std::nullopt, R"({"id":1,"type":5})", true},
        {R"(["type"])", "ext\u2192server: type=", std::nullopt, R"(["type"])", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto step = extension_message_step(c.message);
        EXPECT_EQ(step.diagnostic, c.diagnostic);
        EXPECT_EQ(step.answer, c.answer);
        EXPECT_EQ(step.to_server, c.to_server);
        EXPECT_EQ(step.send_failure_ends, c.send_failure_ends);
    }
    for (const char* malformed : {"", "{", "[1,]", "{} x"}) {
        SCOPED_TRACE(malformed);
        auto step = extension_message_step(malformed);
        ASSERT_TRUE(step.diagnostic);
        EXPECT_TRUE(step.diagnostic->starts_with("malformed JSON from extension: ")) << *step.diagnostic;
        EXPECT_FALSE(step.answer);
        EXPECT_FALSE(step.to_server);
    }
}

TEST(NativeFrame, WhatTheRelayDoesWithTheServersMessages) {
    auto step = server_message_step(R"({"type":"execute_tool", "id":3})");
    EXPECT_EQ(step.diagnostic, "server\u2192ext: type=execute_tool");
    EXPECT_EQ(step.to_extension, R"({"id":3,"type":"execute_tool"})");

    step = server_message_step("not json");
    EXPECT_FALSE(step.diagnostic);
    EXPECT_FALSE(step.to_extension);

    // The browser drops a host whose message is over 1 MiB: the relay drops
    // the message instead, with a line.
    const std::string at_limit = json({{"t", std::string(kMaxMessageToBrowserBytes - 8, 'x')}}).dump();
    ASSERT_EQ(at_limit.size(), kMaxMessageToBrowserBytes);
    EXPECT_TRUE(server_message_step(at_limit).to_extension);
    step = server_message_step(json({{"t", std::string(kMaxMessageToBrowserBytes, 'x')}}).dump());
    EXPECT_FALSE(step.to_extension);
    ASSERT_TRUE(step.diagnostic);
    EXPECT_NE(step.diagnostic->find("dropped a message of 1048584 bytes"), std::string::npos) << *step.diagnostic;
}

TEST(NativeRelay, TriesTenTimesWithGrowingWaitsThenGivesUp) {
    orvo::test::ClosedPort closed;
    std::vector<std::string> lines;
    std::vector<long long> waits;
    RelayOptions options;
    options.port = closed.port();
    options.secret = "a\tb";  // a tab is a valid header byte
    options.diagnose = [&](std::string_view line) { lines.emplace_back(line); };
    options.sleep = [&](std::chrono::milliseconds wait) { waits.push_back(wait.count()); };
    auto status = run_relay(options);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(waits, (std::vector<long long>{500, 1000, 2000, 4000, 5000, 5000, 5000, 5000, 5000}));
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "starting native messaging bridge");
    EXPECT_TRUE(lines[1].starts_with("WS connect attempt 1/10 failed (")) << lines[1];
    EXPECT_TRUE(lines[1].ends_with("), retrying in 500ms")) << lines[1];
    EXPECT_TRUE(lines[9].starts_with("WS connect attempt 9/10 failed (")) << lines[9];
    EXPECT_TRUE(lines[10].starts_with("giving up after 10 attempts: ")) << lines[10];
}

TEST(NativeRelay, ASecretWithAControlByteIsASetupError) {
    for (std::string secret : {std::string("a\nb"), std::string("a\x7f"), std::string("\r")}) {
        RelayOptions options;
        options.secret = secret;
        options.diagnose = [](std::string_view) {};
        options.sleep = [](std::chrono::milliseconds) { ADD_FAILURE() << "no connection is tried"; };
        auto status = run_relay(options);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error(), "relay secret is not a valid header value");
    }
}

constexpr const char* kOrigin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";

bool extension_connected(const orvo::test::OrvoProcess& server) {
    net::HttpClient http;
    auto r = http.get(server.base_url() + "/api/v1/browser/status");
    return r && r->status == 200 && json::parse(r->body)["extensionConnected"] == true;
}

TEST(NativeRelayProcess, RelaysBetweenTheExtensionsFramingAndTheServer) {
    orvo::test::OrvoProcess server;
    ASSERT_TRUE(server.running()) << server.error();
    orvo::test::RelayProcess relay(server, kOrigin);
    ASSERT_TRUE(relay.started());
    ASSERT_TRUE(relay.saw_line("[orvo-relay] starting native messaging bridge"));
    ASSERT_TRUE(relay.saw_line("[orvo-relay] connected to server at ws://127.0.0.1:" + std::to_string(server.port()) +
                               "/ws/extension"))
        << relay.diagnostics();
    EXPECT_TRUE(relay.saw_line("[orvo-relay] detected browser: test_browser")) << relay.diagnostics();
    // The relay's hello names the browser: the server counts an extension.
    EXPECT_TRUE(orvo::test::eventually([&] { return extension_connected(server); }));

    ASSERT_TRUE(relay.write(native_frame(R"({"type":"ping"})")));
    EXPECT_EQ(relay.next_message(), R"({"type":"pong"})");
    ASSERT_TRUE(relay.write(native_frame(R"({"type":"hello","version":"3.1","extension_id":"x"})")));
    EXPECT_EQ(relay.next_message(), R"({"type":"connected"})");
    EXPECT_TRUE(relay.saw_line("[orvo-relay] extension hello (v3.1, id=x)"));
    ASSERT_TRUE(relay.write(native_frame("") + native_frame(R"({"type":"ping"})")));
    EXPECT_EQ(relay.next_message(), R"({"type":"pong"})");
    EXPECT_TRUE(relay.saw("[orvo-relay] malformed JSON from extension: "));

    ASSERT_TRUE(relay.write(native_length(67'108'865)));
    EXPECT_TRUE(relay.saw_line("[orvo-relay] implausible message length 67108865 bytes \u2014 corrupted stream, exiting"));
    EXPECT_TRUE(relay.saw_line("[orvo-relay] send task ended"));
    EXPECT_TRUE(relay.saw_line("[orvo-relay] shutting down"));
    EXPECT_EQ(relay.exit_code(), 0);
    EXPECT_TRUE(orvo::test::eventually([&] { return !extension_connected(server); }));
}

TEST(NativeRelayProcess, EndsWhenTheExtensionsInputEnds) {
    orvo::test::OrvoProcess server;
    ASSERT_TRUE(server.running()) << server.error();
    struct Case {
        const char* name;
        std::string bytes;
        const char* line;
    } cases[] = {
        {"inside a length", std::string("\x02\x00", 2), "[orvo-relay] stdin closed \u2014 extension disconnected"},
        {"inside a message", native_length(20) + "{\"ty", "[orvo-relay] stdin read error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        orvo::test::RelayProcess relay(server, "chrome-extension://");
        ASSERT_TRUE(relay.started());
        ASSERT_TRUE(relay.saw_line("[orvo-relay] detected browser: test_browser")) << relay.diagnostics();
        ASSERT_TRUE(relay.write(c.bytes));
        relay.close_input();
        EXPECT_TRUE(relay.saw_line(c.line)) << relay.diagnostics();
        EXPECT_TRUE(relay.saw_line("[orvo-relay] shutting down"));
        EXPECT_EQ(relay.exit_code(), 0);
    }
}

}  // namespace
}  // namespace orvo::browser
