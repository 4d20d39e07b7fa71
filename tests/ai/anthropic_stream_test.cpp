/*
 * Feeds server-sent event text to the Anthropic stream parser and compares the events it emits,
 * written out as short lines. Small builders make the event text, and run() passes a body through
 * the parser, optionally cut into several reads. The cases cover a whole reply, reads that end in
 * awkward places, and the ways a stream can finish: a normal stop, an error, a truncated body or a
 * receiver that wants no more. After any of these endings nothing further is expected from the
 * parser.
 */
#include <gtest/gtest.h>

#include "ai/providers/anthropic_stream.h"
#include "provider_test_util.h"

namespace orvo::ai {
namespace {

using test::describe;
using test::Lines;

// The rest is pasted as raw JSON members after the type, so callers must pass valid, already
// escaped text.
std::string ev(std::string type, std::string rest = "") {
    std::string data = R"({"type":")" + type + "\"" + (rest.empty() ? "" : "," + rest) + "}";
    return "event: " + type + "\ndata: " + data + "\n\n";
}
std::string text_delta(std::string t) {
    return ev("content_block_delta", R"("index":0,"delta":{"type":"text_delta","text":")" + t + "\"}");
}
// The fragment lands inside a JSON string, so its quotes must arrive escaped: {\"a\": in the
// source is {"a": once parsed.
std::string json_delta(std::string j) {
    return ev("content_block_delta", R"("index":1,"delta":{"type":"input_json_delta","partial_json":")" + j + "\"}");
}
// Its counts of 10 input, 1 output and 4 cached tokens appear in the tests as Usage(10,1,0,4).
const std::string start = ev("message_start",
                             R"("message":{"id":"msg_1","type":"message","role":"assistant","model":"c","content":[],"usage":{"input_tokens":10,"output_tokens":1,"cache_read_input_tokens":4}})");
const std::string stop = ev("message_stop");

// The cuts are byte offsets at which the body is divided between reads.
Lines run(const std::string& body, std::vector<std::size_t> cuts = {}) {
    return test::feed_stream<AnthropicStreamParser>(body, std::move(cuts));
}

TEST(AnthropicStream, TextThinkingToolUseUsageAndDone) {
    const std::string body =
        start + ev("content_block_start", R"("index":0,"content_block":{"type":"thinking","thinking":""})") +
        ev("content_block_delta", R"("index":0,"delta":{"type":"thinking_delta","thinking":"hmm"})") +
        ev("content_block_delta", R"("index":0,"delta":{"type":"signature_delta","signature":"SIG"})") +
        ev("content_block_stop", R"("index":0)") + ev("ping") +
        ev("content_block_start", R"("index":1,"content_block":{"type":"text","text":""})") + text_delta("Hi") +
        text_delta("") + ev("content_block_stop", R"("index":1)") +
        ev("content_block_start", R"("index":2,"content_block":{"type":"tool_use","id":"toolu_1","name":"f","input":{}})") +
        json_delta(R"({\"a\":)") + json_delta("1}") + ev("content_block_stop", R"("index":2)") +
        ev("message_delta", R"("delta":{"stop_reason":"tool_use","stop_sequence":null},"usage":{"output_tokens":12})") + stop;
    // The signature is reported when the thinking block is complete, together with its full text.
    // The ping yields nothing, but an empty text delta still yields Text(). The two input pieces
    // join to {"a":1}, although their index differs from that of the tool block, so the block open
    // at the time decides where they go.
    const Lines expected{"Usage(10,1,0,4)", "Thinking(hmm)", "Thinking(|block:hmm|sig:SIG)", "Text(Hi)", "Text()",
                         R"(ToolCall(toolu_1,f,{"a":1}))", "Usage(0,12,0,0)", "Done(tool_use)"};
    EXPECT_EQ(run(body), expected);
    // Tries a cut at every position, so a read may end inside a field name, an escape or a line
    // break and the result must not change.
    for (std::size_t cut = 1; cut < body.size(); ++cut) ASSERT_EQ(run(body, {cut}), expected) << cut;
}

TEST(AnthropicStream, MultiByteCharacterSplitAcrossReadsIsNotAnError) {
    const std::string body = start + text_delta("\xE6\x97\xA5\xE6\x9C\xAC") + stop;
    const auto pos = body.find("\xE6\x97");
    // The text is two characters of three bytes each: the first two cuts fall inside the first
    // character and the third one byte into the second.
    for (std::size_t cut : {pos + 1, pos + 2, pos + 4}) {
        EXPECT_EQ(run(body, {cut}), (Lines{"Usage(10,1,0,4)", "Text(\xE6\x97\xA5\xE6\x9C\xAC)", "Done(-)"}));
    }
    // Bytes that are not UTF-8 at all still end the stream.
    auto broken = run(start + "data: {\"type\":\"ping\",\"x\":\"\xFF\"}\n" + stop);
    // Usage and the error are all there is; the message_stop after the bad line gives no Done.
    ASSERT_EQ(broken.size(), 2u);
    EXPECT_TRUE(broken[1].starts_with("Error(invalid utf8: ")) << broken[1];
}

TEST(AnthropicStream, BodyEndingWithoutMessageStopIsTruncation) {
    EXPECT_EQ(run(start + text_delta("part")),
              (Lines{"Usage(10,1,0,4)", "Text(part)",
                     "Error(stream truncated before completion (unexpected EOF before message_stop))"}));
    // The [DONE] line counts as a normal end without a stop reason: later text is ignored and no
    // truncation is reported.
    EXPECT_EQ(run(start + "data: [DONE]\n" + text_delta("after")), (Lines{"Usage(10,1,0,4)", "Done(-)"}));
}

TEST(AnthropicStream, ErrorsEndTheStreamWithoutDone) {
    EXPECT_EQ(run(start + ev("error", R"("error":{"type":"overloaded_error","message":"Overloaded"})") + stop),
              (Lines{"Usage(10,1,0,4)", "Error(Overloaded)"}));
    // An error event with no error object at all still ends the stream, under a general message.
    EXPECT_EQ(run(ev("error")), (Lines{"Error(unknown error)"}));
    std::vector<StreamEvent> events;
    AnthropicStreamParser p([&](StreamEvent e) {
        events.push_back(std::move(e));
        return true;
    });
    p.feed(text_delta("a"));
    p.read_failed("Timeout was reached");
    // The read failure has already ended the stream, so the end of the body must not add a
    // truncation error.
    p.end_of_body();
    EXPECT_EQ(describe(events), (Lines{"Text(a)", "Error(stream read error: Timeout was reached)"}));
}

TEST(AnthropicStream, UnreadableEventsAreSkipped) {
    // One line each that must be passed over without ending the stream. "data:  [DONE]" has a
    // second space and so is not the end mark, and 4294967296 is 2^32, one more than 32 bits can
    // hold.
    const std::string bad[] = {
        "data: not json\n",
        "data:  [DONE]\n",
        R"(data: {"type":"message_start","message":{"usage":{"input_tokens":1}}})" "\n",     // output_tokens missing
        R"(data: {"type":"message_delta","usage":{"output_tokens":-1}})" "\n",               // negative count
        R"(data: {"type":"message_delta","usage":{"output_tokens":4294967296}})" "\n",       // beyond 32 bits
        R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"a","text":"b"}})" "\n",
        R"(data: {"type":"content_block_start","content_block":{"id":"x"}})" "\n",          // no block type
        R"(data: {"type":"error","error":{"type":"x"}})" "\n",                               // no message
        R"(data: {"delta":{}})" "\n",                                                         // no type
        R"(data: {"type":"ping"} x)" "\n",                                                    // trailing text
        "data:{\"type\":\"message_stop\"}\n",                                                 // no space: other
    };
    for (const auto& line : bad) {
        SCOPED_TRACE(line);
        // Had the last entry counted as a message_stop, Done would come first and "ok" would be
        // missing.
        EXPECT_EQ(run(line + text_delta("ok") + stop), (Lines{"Text(ok)", "Done(-)"}));
    }
}

TEST(AnthropicStream, ToolBookkeeping) {
    // An empty id leaves the field out of the event altogether.
    auto tool = [](std::string id) {
        return ev("content_block_start",
                  R"("content_block":{"type":"tool_use")" + (id.empty() ? "" : R"(,"id":")" + id + "\"") + R"(,"name":"f"})");
    };
    const std::string blockstop = ev("content_block_stop");
    // A call without input gives {}, and nothing from it leaks into the next one. The tool without
    // an id yields no event. Input that does not parse gives {} as well, with the raw text kept
    // beside it.
    EXPECT_EQ(run(tool("a") + blockstop + tool("b") + json_delta(R"({\"x\":2})") + blockstop + tool("") + blockstop +
                  tool("c") + json_delta("{oops") + blockstop + stop),
              (Lines{"ToolCall(a,f,{})", R"(ToolCall(b,f,{"x":2}))", "ToolCall(c,f,{},invalid:{oops)", "Done(-)"}));
    // A later stop reason replaces an earlier one; a message_delta without
    // usage sends nothing.
    EXPECT_EQ(run(ev("message_delta", R"("delta":{"stop_reason":"max_tokens"})") +
                  ev("message_delta", R"("delta":{"stop_reason":"end_turn"})") + stop),
              (Lines{"Done(end_turn)"}));
}

TEST(AnthropicStream, RedactedThinkingIsKept) {
    // The data comes whole in the start event, so no delta is needed.
    EXPECT_EQ(run(ev("content_block_start", R"("content_block":{"type":"redacted_thinking","data":"OPAQUE"})") +
                  ev("content_block_stop") + stop),
              (Lines{"Thinking(|block:|sig:|redacted:OPAQUE)", "Done(-)"}));
}

TEST(AnthropicStream, StopsWhenTheReceiverIsGone) {
    int sent = 0;
    // Accepts the first event and refuses the second.
    AnthropicStreamParser p([&](StreamEvent) { return ++sent < 2; });
    EXPECT_TRUE(p.feed(text_delta("a")));
    // The refusal of "b" makes feed return false, and "c" from the same read is not delivered.
    EXPECT_FALSE(p.feed(text_delta("b") + text_delta("c")));
    EXPECT_EQ(sent, 2);
}

}  // namespace
}  // namespace orvo::ai
