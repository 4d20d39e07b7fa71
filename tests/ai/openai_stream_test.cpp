/*
 * Feeds server-sent event text to OpenAIStreamParser and compares the events it emits with an
 * exact list. The small builders write the chunks: chunk wraps a choices array, and text_chunk,
 * finish_chunk and frag fill it with text, a finish reason or a piece of a tool call. run sends a
 * body through the parser, cut into several reads if asked, and returns the events as readable
 * lines. Text comes out chunk by chunk, while tool calls are gathered from their fragments and
 * come out near the end, just before Done. Two tests drive a parser by hand, to reach a failed
 * read and a receiver that stops.
 */
#include <gtest/gtest.h>

#include "ai/providers/openai_stream.h"
#include "provider_test_util.h"

namespace orvo::ai {
namespace {

using test::describe;
using test::Lines;

// Both arguments are pasted in as raw JSON, so extra has to bring its own leading comma. The blank
// line at the end closes the event.
std::string chunk(std::string choices, std::string extra = "") {
    return R"(data: {"id":"c","object":"chat.completion.chunk","created":1,"model":"m","choices":)" + choices + extra +
           "}\n\n";
}
// The text is not escaped, so a quote or backslash in it would break the chunk's JSON.
std::string text_chunk(std::string text) {
    return chunk(R"([{"index":0,"delta":{"role":"assistant","content":")" + text + R"("},"finish_reason":null}])");
}
std::string finish_chunk(std::string reason, std::string extra = "") {
    return chunk(R"([{"index":0,"delta":{},"finish_reason":")" + reason + R"("}])", extra);
}
// rest holds the members after index. Arguments are JSON inside a JSON string, which is why the
// callers' raw literals still contain backslashes.
std::string frag(int index, std::string rest) {
    return chunk(R"([{"index":0,"delta":{"tool_calls":[{"index":)" + std::to_string(index) + "," + rest + "}]}}]");
}
// Shown by describe as Usage(10,5,0,3): prompt tokens first, then completion tokens, with the
// cached count last. The total is not shown.
const std::string usage = R"(,"usage":{"prompt_tokens":10,"completion_tokens":5,"total_tokens":15,"prompt_tokens_details":{"cached_tokens":3}})";

// Feeds the body in pieces cut at `cuts`, then ends it.
Lines run(const std::string& body, std::vector<std::size_t> cuts = {}) {
    return test::feed_stream<OpenAIStreamParser>(body, std::move(cuts));
}

TEST(OpenAIStream, TextToolCallUsageAndDone) {
    const std::string body = text_chunk("Hel") + text_chunk("lo") +
                             frag(0, R"("id":"call_1","type":"function","function":{"name":"f","arguments":"{\"a\":"})") +
                             frag(0, R"("function":{"name":"f","arguments":"1}"})") + finish_chunk("tool_calls", usage) +
                             "data: [DONE]\n\n";
    // The argument pieces {"a": and 1} join into {"a":1}, while the name repeated in the second
    // fragment is not appended to the first. Usage comes before the call although its chunk
    // arrived later.
    const Lines expected{"Text(Hel)", "Text(lo)", "Usage(10,5,0,3)", R"(ToolCall(call_1,f,{"a":1}))", "Done(tool_calls)"};
    EXPECT_EQ(run(body), expected);
    // The same events whatever byte the reads split at.
    for (std::size_t cut = 1; cut < body.size(); ++cut) ASSERT_EQ(run(body, {cut}), expected) << cut;
}

TEST(OpenAIStream, UsageInItsOwnChunkAfterTheFinishReasonIsKept) {
    // Done has to wait past the finish reason; sending it at once would put it ahead of the usage
    // that follows in a chunk with no choices.
    const std::string body = text_chunk("hi") + finish_chunk("stop") + chunk("[]", usage) + "data: [DONE]\n\n";
    EXPECT_EQ(run(body), (Lines{"Text(hi)", "Usage(10,5,0,3)", "Done(stop)"}));
    // Without the done marker the body's end finishes it as well.
    EXPECT_EQ(run(text_chunk("hi") + finish_chunk("stop")), (Lines{"Text(hi)", "Done(stop)"}));
}

TEST(OpenAIStream, MultiByteCharactersSplitAcrossReadsStayWhole) {
    const std::string body = text_chunk("caf\xC3\xA9 \xF0\x9F\x98\x80") + finish_chunk("stop", usage);
    const auto pos = body.find("\xF0\x9F");
    // The first cut falls between the two bytes of the é, the others after the first, second and
    // third byte of the four-byte character.
    for (std::size_t cut : {body.find("\xA9"), pos + 1, pos + 2, pos + 3}) {
        EXPECT_EQ(run(body, {cut}), (Lines{"Text(caf\xC3\xA9 \xF0\x9F\x98\x80)", "Usage(10,5,0,3)", "Done(stop)"}));
    }
}

TEST(OpenAIStream, LenientChunksKeepTheirText) {
    // No id/object/created, an unknown service tier and finish reason, an
    // unknown role, a string count: the text still arrives.
    const std::string body =
        std::string(R"(data: {"model":"m","service_tier":"turbo","choices":[{"delta":{"role":"bot","content":"a"}}]})" "\n") +
        R"(data: {"choices":[{"index":0,"delta":{"content":"b"},"finish_reason":"end_of_text"}],"usage":{"prompt_tokens":"x","completion_tokens":2}})" "\n";
    // The prompt count that is a string reads as 0 without costing the completion count beside it.
    // The unknown finish reason is passed on unchanged and still counts as a proper end.
    EXPECT_EQ(run(body), (Lines{"Text(a)", "Text(b)", "Usage(0,2,0,0)", "Done(end_of_text)"}));
}

TEST(OpenAIStream, LineForms) {
    // CRLF endings, comments and blank lines, "data:" without the space,
    // a done marker with two spaces (not JSON: skipped), a non-JSON payload.
    const std::string body = ": keep-alive\r\n\r\n" + std::string("data:{\"x\":1}\r\n") + "data: not json\r\n" +
                             "data:  [DONE]\r\n" + text_chunk("x") + "event: message\r\n" + finish_chunk("length");
    EXPECT_EQ(run(body), (Lines{"Text(x)", "Done(length)"}));
    EXPECT_EQ(run("data:{\"x\":1}\n"), (Lines{"Error(stream truncated before completion (unexpected EOF before finish_reason))"}));
    // A done marker without its line feed is never read.
    EXPECT_EQ(run(text_chunk("x") + "data: [DONE]"),
              (Lines{"Text(x)", "Error(stream truncated before completion (unexpected EOF before finish_reason))"}));
}

TEST(OpenAIStream, TruncatedBodyDropsPendingCalls) {
    // The pending call already has complete arguments, but without a finish reason it is dropped,
    // and no Done follows the error.
    const std::string body = text_chunk("par") + frag(0, R"("id":"c","function":{"name":"f","arguments":"{}"})");
    EXPECT_EQ(run(body), (Lines{"Text(par)", "Error(stream truncated before completion (unexpected EOF before finish_reason))"}));
}

TEST(OpenAIStream, FragmentRules) {
    // A whole object repeated in a later fragment is taken once; a bare
    // number closes its index; two indexes with one id give one call; the
    // first name wins; the last non-empty id wins.
    const std::string body = frag(0, R"("id":"a","function":{"name":"f","arguments":"{\"k\":1}"})") +
                             frag(0, R"("function":{"arguments":"{\"k\":1}"})") +
                             frag(1, R"("id":"b0","function":{"name":"g","arguments":"7"})") +
                             frag(1, R"("id":"b","function":{"name":"other","arguments":"8"})") +
                             frag(2, R"("id":"a","function":{"name":"h","arguments":"{}"})") +
                             frag(3, R"("id":"nameless","function":{"arguments":"{}"})") + finish_chunk("tool_calls") +
                             "data: [DONE]\n";
    // For index 1 the 7 is already complete, so the later 8 is ignored while the id still moves
    // from b0 to b. Index 2 reuses the id of index 0 and loses to it. Index 3 has no name and
    // gives no call.
    EXPECT_EQ(run(body), (Lines{R"(ToolCall(a,f,{"k":1}))", "ToolCall(b,g,7)", "Done(tool_calls)"}));
}

TEST(OpenAIStream, InvalidArgumentsKeepTheirRawText) {
    const std::string body = frag(0, R"("id":"c","function":{"name":"f","arguments":"{\"a\":"})") +
                             frag(1, R"("id":"d","function":{"name":"g"})") + finish_chunk("tool_calls") + "data: [DONE]\n";
    // Arguments that do not parse give an empty object, with the raw text kept beside it. A call
    // without arguments also gives an empty object but is not marked invalid.
    EXPECT_EQ(run(body), (Lines{R"(ToolCall(c,f,{},invalid:{"a":))", "ToolCall(d,g,{})", "Done(tool_calls)"}));
}

TEST(OpenAIStream, InStreamErrorsAndMetadata) {
    const std::string meta = std::string(R"(data: {"provider_metadata":{"route":"eu"},"choices":[]})") + "\n";
    const std::string bad_meta = std::string(R"(data: {"provider_metadata":{"route":1},"choices":[]})") + "\n";
    const std::string calls = frag(0, R"("id":"c","function":{"name":"f","arguments":"{}"})");
    // An error inside the stream ends it: the later text is not emitted, but the pending call and
    // Done still are, unlike after a truncated body. The dash stands for no finish reason. The
    // metadata whose value is not a string leaves the earlier route in place.
    EXPECT_EQ(run(meta + bad_meta + calls + R"(data: {"error":{"message":"overloaded","code":"503"}})" + "\n" + text_chunk("lost")),
              (Lines{"Error(overloaded)", "ToolCall(c,f,{})", "Done(-,route=eu)"}));
    // The error member's presence is enough, even when it is null. Without a readable message the
    // same general text is used.
    for (std::string e : {R"("boom")", "null", "3", R"({"code":"x"})"}) {
        EXPECT_EQ(run("data: {\"error\":" + e + "}\n"), (Lines{"Error(unknown provider error)", "Done(-)"}));
    }
}

TEST(OpenAIStream, ReadFailure) {
    std::vector<StreamEvent> events;
    OpenAIStreamParser p([&](StreamEvent e) {
        events.push_back(std::move(e));
        return true;
    });
    p.feed(text_chunk("a") + frag(0, R"("id":"c","function":{"name":"f","arguments":"{}"})"));
    // This call ends the stream by itself, emitting the error, the pending call and Done;
    // end_of_body is not called afterwards.
    p.read_failed("connection reset by peer");
    EXPECT_EQ(describe(events), (Lines{"Text(a)", "Error(stream read error: connection reset by peer)", "ToolCall(c,f,{})", "Done(-)"}));
}

TEST(OpenAIStream, EmptyAnswerStillEnds) {
    EXPECT_EQ(run(finish_chunk("stop", usage)), (Lines{"Usage(10,5,0,3)", "Done(stop)"}));
    // Empty content gives no Text event, and without a usage object there is no Usage event.
    EXPECT_EQ(run(chunk(R"([{"index":0,"delta":{"content":""}}])") + finish_chunk("stop") + "data: [DONE]\n"),
              (Lines{"Done(stop)"}));
}

TEST(OpenAIStream, StopsWhenTheReceiverIsGone) {
    int sent = 0;
    // Accepts the first event and refuses the second. From then on feed returns false and not even
    // end_of_body may send more, so the count stays at 2.
    OpenAIStreamParser p([&](StreamEvent) { return ++sent < 2; });
    EXPECT_TRUE(p.feed(text_chunk("a")));
    EXPECT_FALSE(p.feed(text_chunk("b")));
    EXPECT_TRUE(p.receiver_gone());
    EXPECT_FALSE(p.feed(text_chunk("c")));
    p.end_of_body();
    EXPECT_EQ(sent, 2);
}

}  // namespace
}  // namespace orvo::ai
