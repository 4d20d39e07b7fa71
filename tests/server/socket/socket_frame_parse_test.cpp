// The one parse of a client's socket frame: the limits of a request body,
// then the frame over a real /ws socket on a loopback port, and the real
// program surviving the frame that used to end it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "server/state_parts.h"
#include "server/chat/chat_dispatch.h"
#include "server/socket/socket_frame_parse.h"
#include "socket_app_fixture.h"
#include "support/orvo_process.h"
#include "support/ws_test_client.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using Kind = SocketFrameError::Kind;
using namespace std::chrono_literals;

// A chat frame whose context holds `levels` nested objects ({"a":{"a":...}}).
std::string chat_with_context_depth(std::size_t levels) {
    // The two strings grow in step, so the braces balance for any count, and zero levels leave the
    // plain context 1. Building text in a loop keeps the helper itself free of recursion, even at
    // 100,000 levels.
    std::string open, close;
    for (std::size_t i = 0; i < levels; ++i) {
        open += R"({"a":)";
        close += '}';
    }
    // The closing braces at the end belong to "data" and the frame, so the whole text nests two
    // levels deeper than asked: 125 gives 127, 126 gives 128.
    return R"({"type":"chat","data":{"prompt":"hi","session_id":"deep","context":)" + open + "1" + close + "}}";
}

// An object frame of exactly `size` bytes.
std::string frame_of_size(std::size_t size) {
    // The head takes 22 bytes and the tail 2, so size must be at least 24; a smaller one would
    // wrap the unsigned subtraction.
    const std::string head = R"({"type":"ping","pad":")", tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// Both limits are tested on either side of their edge, so a bound that moves by one level or one
// byte fails here. The remaining cases separate text that is not JSON from valid JSON whose top
// level is not an object.
TEST(SocketFrameParse, RequestBodyLimitsAndTheReadersRules) {
    struct Case {
        std::string name;
        std::string text;
        std::optional<Kind> refused;  // none: parsed
    };
    // The frame and its "data" are two of the 127 levels the reader allows.
    const std::vector<Case> cases = {
        {"plain frame", R"({"type":"ping"})", std::nullopt},
        {"repeated member", R"({"type":"x","type":"ping"})", std::nullopt},
        {"127 levels", chat_with_context_depth(125), std::nullopt},
        {"128 levels", chat_with_context_depth(126), Kind::too_deep},
        {"100000 levels", chat_with_context_depth(100'000), Kind::too_deep},
        {"deep array", std::string(100'000, '[') + std::string(100'000, ']'), Kind::too_deep},
        {"largest frame", frame_of_size(kMaxSocketFrameBytes), std::nullopt},
        {"one byte more", frame_of_size(kMaxSocketFrameBytes + 1), Kind::too_large},
        {"not JSON", "not json at all", Kind::not_json},
        {"trailing text", R"({"type":"ping"} x)", Kind::not_json},
        {"cut short", R"({"type":"ping")", Kind::not_json},
        {"invalid UTF-8", "{\"type\":\"\xff\"}", Kind::not_json},
        {"array", R"([{"type":"ping"}])", Kind::not_an_object},
        {"string", R"("ping")", Kind::not_an_object},
    };
    for (const auto& tc : cases) {
        auto parsed = parse_socket_frame(tc.text);
        if (!tc.refused) {
            ASSERT_TRUE(parsed) << tc.name << ": " << parsed.error().message;
            EXPECT_TRUE(parsed->is_object()) << tc.name;
            continue;
        }
        ASSERT_FALSE(parsed) << tc.name;
        EXPECT_EQ(parsed.error().kind, *tc.refused) << tc.name;
        // Size and depth refusals are the two kinds reported back to the client; not_json and
        // not_an_object must say they go unanswered.
        EXPECT_EQ(parsed.error().answered(), *tc.refused == Kind::too_large || *tc.refused == Kind::too_deep)
            << tc.name;
    }
    // A repeated member is no error: the later value wins.
    EXPECT_EQ(parse_socket_frame(R"({"type":"x","type":"ping"})")->at("type"), "ping");
    // The search finds the innermost object, the 126th of the context and level 128 of the frame.
    // find counts from zero and columns from one, hence the added 1.
    EXPECT_EQ(parse_socket_frame(chat_with_context_depth(126)).error().message,
              "Failed to parse the frame as JSON: recursion limit exceeded at line 1 column " +
                  std::to_string(chat_with_context_depth(126).find("{\"a\":1}") + 1));
    EXPECT_EQ(parse_socket_frame(frame_of_size(kMaxSocketFrameBytes + 1)).error().message,
              "Failed to buffer the frame: length limit exceeded");
    // The members come out in key order, "data" before "type", and this comparison is byte for
    // byte.
    EXPECT_EQ(socket_error_frame("boom"), R"({"data":{"error":"boom"},"type":"error"})");
}

struct FrameServer : SocketApp {
    FrameServer() { serve(); }
};

// The ping serves as a barrier: whatever the socket sent before the pong is in the result, and the
// pong is its last entry. A result of size one therefore means nothing else arrived.
std::vector<json> until_pong(orvo::test::WsTestClient& c) {
    c.send(R"({"type":"ping"})");
    return frames_until(c, [](const json& f) { return is_type(f, "pong"); });
}

TEST(SocketFrameParse, RefusedFramesAreAnsweredOnTheSocketAndTheSessionGoesOn) {
    FrameServer srv;
    auto c = srv.client();
    // Connected before the first bad frame, so that anything broadcast because of one would be
    // waiting on this socket.
    auto other = srv.client();
    struct Case {
        std::string name;
        std::string frame;
        std::string error;
    };
    // The columns point at the bracket that opens level 128. For the chat, 67 characters precede
    // the context and 125 levels take 5 each: 67 + 625 + 1 = 693. For the cancel, 24 characters
    // precede the arrays and the frame is level one, so the 127th bracket is at 24 + 127 = 151.
    const std::vector<Case> cases = {
        {"deep context", chat_with_context_depth(100'000),
         "Failed to parse the frame as JSON: recursion limit exceeded at line 1 column 693"},
        {"deep cancel", R"({"type":"cancel","data":)" + std::string(200, '[') + std::string(200, ']') + "}",
         "Failed to parse the frame as JSON: recursion limit exceeded at line 1 column 151"},
        {"too large", frame_of_size(kMaxSocketFrameBytes + 1), "Failed to buffer the frame: length limit exceeded"},
    };
    for (const auto& tc : cases) {
        ASSERT_TRUE(c->send(tc.frame)) << tc.name;
        auto frames = until_pong(*c);
        // Exactly the error and the pong, on the same connection for all cases.
        ASSERT_EQ(frames.size(), 2u) << tc.name << ": " << json(frames).dump();
        EXPECT_EQ(frames[0], (json{{"data", {{"error", tc.error}}}, {"type", "error"}})) << tc.name;
    }
    // Text that is not JSON at all is still dropped without an answer.
    c->send("not json at all");
    EXPECT_EQ(until_pong(*c).size(), 1u);
    // Nothing reached the hub: the other client saw no chat_ack.
    EXPECT_EQ(until_pong(*other).size(), 1u);
}

TEST(SocketFrameParse, AChatContextIsWrittenOutOnlyWithinTheNestingLimit) {
    // dispatch_chat is also reached without the socket's parse: a context of
    // a million levels is left out instead of being written out recursively.
    FrameServer srv;
    auto c = srv.client();
    json context = 1;
    // Moving the value into its new parent keeps each step cheap; a copy would walk all the levels
    // built so far.
    for (int i = 0; i < 1'000'000; ++i) context = json::object({{"a", std::move(context)}});
    json frame = {{"type", "chat"}, {"data", {{"prompt", "hi"}, {"session_id", "s-deep"}, {"context", std::move(context)}}}};
    dispatch_chat(srv.state.chat_dispatch_parts(), frame, ChatSource::interface);
    auto frames = frames_until(*c, [](const json& f) { return is_type(f, "chat_created"); });
    // The acknowledgement and then chat_created: the chat still goes ahead although its context is
    // too deep.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames.front()["type"], "chat_ack");
}

TEST(SocketFrameParse, TheProgramSurvivesTheDeepFrame) {
    // The program runs as a separate process, so a crash there shows up as a failed check instead
    // of ending the test binary.
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    orvo::test::WsTestClient ws(orvo.port(), "/ws");
    ASSERT_TRUE(ws.ok());
    // The welcome must be read first, or it would be taken for the answer to the deep frame.
    ASSERT_TRUE(ws.next_text(20s));  // the welcome
    ws.send(chat_with_context_depth(100'000));
    auto answer = ws.next_text(30s);
    ASSERT_TRUE(answer) << orvo.output();
    EXPECT_EQ(json::parse(*answer)["type"], "error");
    ws.send(R"({"type":"ping"})");
    auto pong = ws.next_text(30s);
    ASSERT_TRUE(pong);
    EXPECT_EQ(json::parse(*pong), (json{{"type", "pong"}}));
    ws.close();
    auto status = orvo.stop();
    ASSERT_TRUE(status);
    // WTERMSIG has a meaning only when WIFSIGNALED holds, so that is tested first. Any ending
    // other than a segmentation fault passes.
    EXPECT_FALSE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGSEGV);
}

}  // namespace
}  // namespace orvo::server::test
