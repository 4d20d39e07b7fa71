// A realtime session against the fake service: the handshake, the first
// frame, what each command sends and what the service's frames become.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fake_realtime_vendor.h"
#include "support/log_capture.h"
#include "voice/realtime_session.h"

namespace orvo::voice {
namespace {

using test::FakeRealtimeVendor;
using test::VendorFrame;
using namespace std::chrono_literals;

// Points a session at the fake service. The key "xk1" is looked for again later: in the
// authorization header, where it must be, and in the log, where it must not.
RealtimeConfig config_for(const FakeRealtimeVendor& vendor) {
    RealtimeConfig c;
    c.url = vendor.ws_url();
    c.api_key = "xk1";
    c.instructions = "be brief";
    return c;
}

// Waits up to 10 seconds. A receive without a value becomes nullopt, which the tests read as the
// end of the stream.
std::optional<RealtimeEvent> next_event(RealtimeSession& s) {
    auto e = s.events.recv_for(10s);
    if (!e) return std::nullopt;
    return std::move(*e);
}

// Takes exactly one event off the stream and demands that it is a T, so a test's calls also pin
// the order of events. A wrong event is used up as well. Failures are recorded with ADD_FAILURE
// because ASSERT can't be used in a function that returns a value; the caller then goes on with a
// default T.
template <typename T>
T expect_event(RealtimeSession& s) {
    auto e = next_event(s);
    if (!e) {
        ADD_FAILURE() << "no event";
        return {};
    }
    if (!std::holds_alternative<T>(*e)) {
        // The index is the position of the kind in the RealtimeEvent variant, counted from 0.
        ADD_FAILURE() << "event of kind " << e->index();
        return {};
    }
    return std::get<T>(std::move(*e));
}

// The request is built without a connection. The model is always in the query here, while the
// conversation id and the bot header appear once their fields are set.
TEST(RealtimeDial, BuildsTheQueryAndHeaders) {
    RealtimeConfig c;
    c.url = "wss://voice.example/v1/realtime";
    c.api_key = "k";
    auto d = realtime_dial_request(c);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->url, "wss://voice.example/v1/realtime?model=grok-voice-latest");
    EXPECT_EQ(d->headers.value_or("authorization"), "Bearer k");
    EXPECT_FALSE(d->headers.get("x-bot-id"));
    c.conversation_id = "conv-1";
    c.bot_id = "assistant";
    d = realtime_dial_request(c);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->url, "wss://voice.example/v1/realtime?model=grok-voice-latest&conversation_id=conv-1");
    EXPECT_EQ(d->headers.value_or("x-bot-id"), "assistant");
    // The hex escape ends at the "i", which is no hex digit, so this holds the single control byte
    // 0x01. That isn't allowed in a header value: the bot header is left out, but the dial still
    // goes ahead, unlike with a bad bearer.
    c.bot_id = "bad\x01id";
    d = realtime_dial_request(c);
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->headers.get("x-bot-id"));
    EXPECT_EQ(d->headers.value_or("authorization"), "Bearer k");
}

TEST(RealtimeDial, RefusesBadUrlsAndBearers) {
    struct Case {
        const char* url;
        const char* key;
        const char* error;
    };
    // Plain ws is refused for a host that isn't loopback. A newline and the DEL byte 0x7f each
    // make the bearer unusable, and that message comes without the url prefix.
    const Case cases[] = {
        {"ws://voice.example/v1/realtime", "k", "bad realtime url: insecure scheme"},
        {"wss://voice.example/v1/realtime", "a\nb", "invalid bearer token"},
        {"wss://voice.example/v1/realtime", "a\x7f", "invalid bearer token"},
    };
    for (const auto& c : cases) {
        RealtimeConfig cfg;
        cfg.url = c.url;
        cfg.api_key = c.key;
        auto d = realtime_dial_request(cfg);
        ASSERT_FALSE(d) << c.url;
        EXPECT_EQ(d.error().message, c.error);
    }
    // The accepted counterpart of the rows above: ws with a loopback address, and a control byte
    // that header values do allow.
    RealtimeConfig tab;
    tab.url = "ws://127.0.0.1:9/v1/realtime";
    tab.api_key = "a\tb";
    EXPECT_TRUE(realtime_dial_request(tab)) << "a tab is a valid header byte; ws is fine for loopback";
    RealtimeConfig junk;
    junk.url = "not a url";
    auto d = realtime_dial_request(junk);
    ASSERT_FALSE(d);
    // Only the prefix is pinned, as the rest depends on how the url failed to parse.
    EXPECT_TRUE(d.error().message.starts_with("bad realtime url: "));
}

TEST(RealtimeSessionTask, HandshakeFirstFrameAndCommands) {
    FakeRealtimeVendor vendor;
    // The fake answers the client's first frame with this one, so the events below also show that
    // session.update was sent.
    vendor.on("session.update", {VendorFrame::text(R"({"type":"session.created","conversation":{"id":"conv-1"}})")});
    auto cfg = config_for(vendor);
    cfg.bot_id = "assistant";
    const auto update = session_update_message(cfg);
    auto s = connect_realtime(cfg);
    ASSERT_TRUE(s) << s.error().display();
    // One session.created frame yields two events, and readiness must come ahead of the id.
    expect_event<ev::SessionReady>(*s);
    EXPECT_EQ(expect_event<ev::ConversationId>(*s).id, "conv-1");

    auto hs = vendor.handshakes();
    ASSERT_EQ(hs.size(), 1u);
    EXPECT_EQ(hs[0].path, "/v1/realtime");
    EXPECT_EQ(hs[0].query, "model=grok-voice-latest");
    EXPECT_EQ(hs[0].headers.value_or("authorization"), "Bearer xk1");
    EXPECT_EQ(hs[0].headers.value_or("x-bot-id"), "assistant");
    // Frames arrive while the test runs, so it waits for the count before it looks at them.
    ASSERT_TRUE(vendor.wait_frames(1));
    // Compares the raw text, so key order and spacing count here.
    EXPECT_EQ(vendor.frames()[0].data, update.dump()) << "compact, sorted keys";

    ASSERT_TRUE(s->commands.send(cmd::Audio{std::string("\x01\x02\x03", 3)}));
    // Empty audio isn't skipped: it goes out as a binary frame of length 0.
    ASSERT_TRUE(s->commands.send(cmd::Audio{}));
    ASSERT_TRUE(s->commands.send(cmd::UserText{"hello"}));
    ASSERT_TRUE(s->commands.send(cmd::Interrupt{}));
    ASSERT_TRUE(s->commands.send(cmd::FunctionOutput{"call-1", R"({"content":"x","ok":true})"}));
    ASSERT_TRUE(s->commands.send(cmd::CreateResponse{}));
    // Eight frames from six commands: session.update, two for audio, two for the user text (the
    // item and then response.create), and one each for the interrupt, the function output and the
    // response request.
    ASSERT_TRUE(vendor.wait_frames(8));
    auto frames = vendor.frames();
    EXPECT_TRUE(frames[1].binary);
    EXPECT_EQ(frames[1].data, std::string("\x01\x02\x03", 3));
    EXPECT_TRUE(frames[2].binary);
    EXPECT_EQ(frames[2].data, "");
    EXPECT_EQ(frames[3].data,
              R"({"item":{"content":[{"text":"hello","type":"input_text"}],"role":"user","type":"message"},"type":"conversation.item.create"})");
    EXPECT_EQ(frames[4].data, R"({"type":"response.create"})");
    EXPECT_EQ(frames[5].data, R"({"type":"input_audio_buffer.clear"})") << "no answer in progress: no cancel";
    // The output is JSON carried as a string, so its quotes are escaped once more. No
    // response.create follows by itself; the one in frame 7 comes from the CreateResponse command.
    EXPECT_EQ(frames[6].data,
              R"({"item":{"call_id":"call-1","output":"{\"content\":\"x\",\"ok\":true}","type":"function_call_output"},"type":"conversation.item.create"})");
    EXPECT_EQ(frames[7].data, R"({"type":"response.create"})");

    ASSERT_TRUE(s->commands.send(cmd::Close{}));
    // The ninth entry is the fake's "<close>" mark for the end of the connection.
    ASSERT_TRUE(vendor.wait_frames(9));
    EXPECT_EQ(vendor.frame_types().back(), "<close>");
    EXPECT_FALSE(next_event(*s)) << "the event stream ends with the session";
}

// Two interrupts in a row. The first sends a clear and a cancel; the second sends just a clear,
// though no response.done has arrived, so sending the cancel already ends the answer as far as the
// session is concerned.
TEST(RealtimeSessionTask, InterruptCancelsOnlyAnAnswerInProgress) {
    FakeRealtimeVendor vendor;
    vendor.on("session.update", {VendorFrame::text(R"({"type":"response.created"})")});
    auto s = connect_realtime(config_for(vendor));
    ASSERT_TRUE(s);
    // Must come before the interrupts: once this event is out, the session has read
    // response.created and knows that an answer is running.
    expect_event<ev::ResponseStarted>(*s);
    ASSERT_TRUE(s->commands.send(cmd::Interrupt{}));
    ASSERT_TRUE(s->commands.send(cmd::Interrupt{}));
    ASSERT_TRUE(vendor.wait_frames(4));
    EXPECT_EQ(vendor.frame_types(), (std::vector<std::string>{"session.update", "input_audio_buffer.clear",
                                                              "response.cancel", "input_audio_buffer.clear"}));
}

// The script mixes frames that become events with frames that are merely logged or dropped. Four
// events come out, in the order sent, which shows that a bad frame doesn't end the session or hold
// up the next one.
TEST(RealtimeSessionTask, ServiceFramesBecomeEvents) {
    test::LogCapture logs;
    FakeRealtimeVendor vendor;
    // The explicit length matters, because a string built from the bare literal would stop at its
    // leading zero byte. Binary frames become audio as they are, without base64.
    vendor.on("session.update",
              {VendorFrame::bytes(std::string("\x00\x01", 2)), VendorFrame::text("not json"),
               VendorFrame::text(R"({"type":"error","error":{"message":"Cancellation failed: none"}})"),
               VendorFrame::text(R"({"type":"error","error":{"message":"boom"}})"),
               VendorFrame::text(R"({"type":"response.output_audio.delta","delta":"AAEC"})"),
               VendorFrame::text(R"({"type":"response.output_audio.delta","delta":"AAE"})"),
               VendorFrame::text(R"({"type":"response.function_call_arguments.done","call_id":"c1","name":"orvo"})"),
               VendorFrame::hang_up()});
    auto s = connect_realtime(config_for(vendor));
    ASSERT_TRUE(s);
    EXPECT_EQ(expect_event<ev::AudioDelta>(*s).bytes, std::string("\x00\x01", 2));
    EXPECT_EQ(expect_event<ev::Error>(*s).message, "boom");
    EXPECT_EQ(expect_event<ev::AudioDelta>(*s).bytes, std::string("\x00\x01\x02", 3));
    auto call = expect_event<ev::FunctionCall>(*s);
    EXPECT_EQ(call.call_id, "c1");
    EXPECT_EQ(call.arguments, "{}");
    EXPECT_FALSE(next_event(*s)) << "the service hung up";
    // Read after the stream has ended, since two of the lines looked for below are about the
    // ending.
    auto text = logs.text();
    EXPECT_NE(text.find("unparseable realtime event"), std::string::npos);
    EXPECT_NE(text.find("benign realtime cancel race (ignored)"), std::string::npos);
    EXPECT_NE(text.find("realtime upstream closed"), std::string::npos);
    EXPECT_NE(text.find("realtime session task ended"), std::string::npos);
    EXPECT_EQ(text.find("xk1"), std::string::npos) << "the key is never logged";
}

TEST(RealtimeSessionTask, DroppingTheCommandsEndsTheSessionWithoutAClose) {
    FakeRealtimeVendor vendor;
    auto s = connect_realtime(config_for(vendor));
    ASSERT_TRUE(s);
    // Lets the session.update through first, so that the end of the connection is the second
    // entry.
    ASSERT_TRUE(vendor.wait_frames(1));
    { auto gone = std::move(s->commands); }
    // The sender was moved into a block-local variable and destroyed with it. Losing the sender
    // ends the session just as cmd::Close does, and the fake notes "<close>" here too.
    EXPECT_FALSE(next_event(*s));
    ASSERT_TRUE(vendor.wait_frames(2));
    EXPECT_EQ(vendor.frame_types(), (std::vector<std::string>{"session.update", "<close>"}));
}

// The refusal comes back from connect_realtime itself, so there is no session to read events from.
// A single recorded handshake shows that the dial isn't repeated.
TEST(RealtimeSessionTask, RefusedHandshakeIsADialFailure) {
    FakeRealtimeVendor vendor;
    vendor.refuse(401);
    auto s = connect_realtime(config_for(vendor));
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().message.starts_with("realtime dial failed: ")) << s.error().message;
    EXPECT_EQ(vendor.handshakes().size(), 1u);
}

// The bearer is checked before any connection is made, so the fake sees no handshake and the
// message lacks the "realtime dial failed" prefix.
TEST(RealtimeSessionTask, InvalidBearerDialsNothing) {
    FakeRealtimeVendor vendor;
    auto cfg = config_for(vendor);
    cfg.api_key = "x\ny";
    auto s = connect_realtime(cfg);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "invalid bearer token");
    EXPECT_TRUE(vendor.handshakes().empty());
}

}  // namespace
}  // namespace orvo::voice
