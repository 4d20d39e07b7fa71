// The two HTTP providers against a local server replaying each vendor's
// streaming format.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai/providers/anthropic.h"
#include "ai/providers/openai.h"
#include "stream_describe.h"
#include "support/eventually.h"
#include "support/fake_http_server.h"
#include "support/fake_provider_service.h"
#include "support/temp_dir.h"

#include <sys/stat.h>
#include <cstdlib>

namespace orvo::ai {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::describe;
using test::Lines;
using orvo::test::FakeHttpServer;
using orvo::test::ScriptedChunk;
using orvo::test::ScriptedResponse;

// Blocks in recv() until the channel is closed and empty, then renders the whole list at once. A
// test that compares the result therefore also proves that nothing follows the last expected
// event, and it would hang here if a provider left its channel open.
Lines drain(StreamReceiver& rx) {
    std::vector<StreamEvent> events;
    while (auto e = rx.recv()) events.push_back(std::move(*e));
    return describe(events);
}

// A body delivered in one read per piece, the pieces cut at `cuts`.
ScriptedResponse sse(const std::string& body, std::vector<std::size_t> cuts = {}) {
    // The cuts are byte offsets into the body, so a cut may fall inside a multi-byte character or
    // a JSON escape.
    ScriptedResponse r = ScriptedResponse::split_at(body, cuts);
    // Starts at 1 because the first piece needs no wait. The 5 ms gaps keep later pieces from
    // being merged into the read before them, which would hide the split the test is about.
    for (std::size_t i = 1; i < r.chunks.size(); ++i) r.chunks[i].delay_before = 5ms;
    return r;
}

// The content type is JSON whatever the body holds; the 503 case below sends HTML under it, so the
// provider has to cope with a body that does not parse.
ScriptedResponse error_answer(int status, std::string body) { return ScriptedResponse::text(status, std::move(body), "application/json"); }

// Leaves the model unset, so the provider falls back to the one given to its constructor, as the
// Anthropic body with "claude-default" shows.
ChatRequest simple_request() {
    ChatRequest r;
    r.messages = {Message{"user", "hi", {}, {}, {}, {}}};
    return r;
}

// --- OpenAI-compatible -------------------------------------------------

std::string oa_chunk(const std::string& choices, const std::string& extra = "") {
    // `extra` is pasted straight after the choices and must bring its own leading comma, as the
    // usage chunk in oa_body does. The blank line at the end is what completes a server-sent
    // event.
    return R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","created":1718000000,"model":"gpt-test","choices":)" +
           choices + extra + "}\n\n";
}

// The tool call comes in three fragments tied together by index 0: the first has the id and name
// with empty arguments, the next two carry `{"path":` and `"/tmp/a"}`. The finish reason arrives
// before the usage chunk, whose choices are empty, so a parser that stopped at the finish reason
// would lose the usage.
const std::string oa_body =
    oa_chunk(R"([{"index":0,"delta":{"role":"assistant","content":"Bonjour, "},"finish_reason":null}])") +
    oa_chunk(R"([{"index":0,"delta":{"content":"ça va? 日本"},"finish_reason":null}])") +
    oa_chunk(R"([{"index":0,"delta":{"tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":"read_file","arguments":""}}]},"finish_reason":null}])") +
    oa_chunk(R"([{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"path\":"}}]},"finish_reason":null}])") +
    oa_chunk(R"([{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"\"/tmp/a\"}"}}]},"finish_reason":null}])") +
    oa_chunk(R"([{"index":0,"delta":{},"finish_reason":"tool_calls"}])") +
    oa_chunk("[]", R"(,"usage":{"prompt_tokens":31,"completion_tokens":12,"total_tokens":43,"prompt_tokens_details":{"cached_tokens":8}})") +
    "data: [DONE]\n\n";

// The two text deltas stay separate events, while the argument fragments are joined into one
// ToolCall. Usage comes before ToolCall and Done although the finish reason was sent first. From
// the counts, 31 is the prompt, 12 the completion and 8 the cached tokens; the total of 43 is not
// reported.
const Lines oa_events{"Text(Bonjour, )", "Text(ça va? 日本)", "Usage(31,12,0,8)",
                      R"(ToolCall(call_1,read_file,{"path":"/tmp/a"}))", "Done(tool_calls)"};

// Covers both directions of one exchange: the events decoded from a badly split answer, then the
// exact request the server recorded.
TEST(OpenAIProvider, StreamsTextToolCallAndUsageFromALocalServer) {
    FakeHttpServer server;
    // Cut inside "ç" and inside "日", so characters arrive in two reads.
    const auto c = oa_body.find("ça");
    // "日" takes three bytes in UTF-8, so the cuts at j + 1 and j + 2 put each of its bytes in a
    // different piece.
    const auto j = oa_body.find("日");
    // The last two cuts fall between a backslash and the quote it escapes in the tool arguments,
    // and between "data: " and "[DONE]". Offsets are listed in ascending order.
    ScriptedResponse answer = sse(oa_body, {c + 1, j + 1, j + 2, oa_body.find("\"/tmp"), oa_body.find("[DONE]")});
    answer.headers.set("x-ratelimit-remaining-requests", "99");
    answer.headers.set("x-ratelimit-remaining-tokens", "5000");
    server.enqueue(answer);

    auto provider = new_openai_compatible_provider("sk-test", "gpt-default", server.url("/v1"));
    provider->set_id("ravik");
    provider->set_bot_id("bot-7");
    ChatRequest req = simple_request();
    // Overrides the constructor's "gpt-default"; the body checked below must name "gpt-test".
    req.model = "gpt-test";
    // Mixes usable, empty and unsendable values. The empty ones and the one with a line break must
    // each be left out as headers without making the request fail.
    req.run_context = RunContext{"agent-1", "run-9", "", "", "bad\nvalue"};
    auto rx = provider->stream(req);
    ASSERT_TRUE(rx) << rx.error().to_string();
    Lines events = drain(*rx);
    // The rate-limit record comes from the answer's head: the first event.
    Lines expected = oa_events;
    // Only this test sets rate-limit headers on the OpenAI answer, so the record is added here and
    // not kept in oa_events.
    expected.insert(expected.begin(), "RateLimit(99,5000)");
    EXPECT_EQ(events, expected);

    // Waits until the server has recorded the request, since at(0) on an empty list would throw.
    ASSERT_TRUE(server.wait_for_requests(1));
    const auto sent = server.requests().at(0);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/v1/chat/completions");
    EXPECT_EQ(sent.headers.value_or("authorization"), "Bearer sk-test");
    EXPECT_EQ(sent.headers.value_or("x-bot-id"), "bot-7");
    EXPECT_EQ(sent.headers.value_or("x-agent-id"), "agent-1");
    EXPECT_EQ(sent.headers.value_or("x-run-id"), "run-9");
    EXPECT_FALSE(sent.headers.contains("x-workflow-id"));
    EXPECT_FALSE(sent.headers.contains("x-step-id"));  // not a valid header value
    EXPECT_EQ(sent.headers.value_or("content-type"), "application/json");
    // Compared as text, so key order and the absence of unset fields count too. `include_usage` is
    // what asks the service for the closing usage chunk that oa_body imitates.
    EXPECT_EQ(sent.body,
              R"({"messages":[{"content":"hi","role":"user"}],"model":"gpt-test","stream":true,"stream_options":{"include_usage":true}})");
    EXPECT_EQ(provider->id(), "ravik");
}

// An error status makes stream() itself fail, so there is no receiver and no event. The kind of
// error depends on the status and also on the body's code and wording.
TEST(OpenAIProvider, HttpErrorsByStatus) {
    struct Case {
        int status;
        std::string body;
        ProviderError expected;
    };
    FakeHttpServer server;
    // The 503 message quotes the full request URL, and the server's address is known only once it
    // runs.
    const std::string url = server.url("/v1") + "/chat/completions";
    // The two 429 answers differ only in their body: a plain one is a rate limit, while the code
    // USAGE_LIMIT_EXCEEDED turns it into an API error built with false where the 503 gets true.
    // The 400 becomes a context overflow through its message. The 503 body is not JSON, so it is
    // quoted whole, with status, model and URL added.
    const Case cases[] = {
        {401, R"({"error":{"message":"Incorrect API key provided","code":"invalid_api_key"}})",
         ProviderError::auth("Incorrect API key provided")},
        {429, R"({"error":{"message":"slow down"}})", ProviderError::rate_limit("slow down")},
        {429, R"({"error":{"message":"weekly limit","code":"USAGE_LIMIT_EXCEEDED"}})",
         ProviderError::api("USAGE_LIMIT_EXCEEDED", "USAGE_LIMIT_EXCEEDED: weekly limit", false)},
        {400, R"({"error":{"message":"This model's maximum context length is 128000 tokens"}})",
         ProviderError::context_overflow("This model's maximum context length is 128000 tokens")},
        {503, "<html>unavailable</html>",
         ProviderError::api("", "<html>unavailable</html> (HTTP 503 · model: m · " + url + ")", true)},
    };
    // Answers are replayed in the order queued, so this loop and the one below must walk the cases
    // in the same order.
    for (const auto& c : cases) server.enqueue(error_answer(c.status, c.body));
    auto provider = new_openai_compatible_provider("k", "m", server.url("/v1"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        auto rx = provider->stream(simple_request());
        ASSERT_FALSE(rx);
        EXPECT_EQ(rx.error(), c.expected);
    }
}

TEST(OpenAIProvider, UnreachableServerIsATransientRequestError) {
    std::string url;
    {
        // The server lives only for this block. Its URL was valid a moment ago, but nothing
        // listens there when the request is made.
        FakeHttpServer gone;
        url = gone.url("/v1");
    }
    auto rx = new_openai_compatible_provider("k", "m", url)->stream(simple_request());
    ASSERT_FALSE(rx);
    EXPECT_EQ(rx.error().kind(), ProviderError::Kind::Request);
    // The message must name the model and the complete endpoint, not just the base URL.
    EXPECT_NE(rx.error().message().find("(model: m · " + url + "/chat/completions)"), std::string::npos);
    EXPECT_TRUE(is_retryable_stream_error(rx.error())) << rx.error().to_string();
}

// Two ways to fail after text has already been delivered. Since stream() has succeeded by then,
// the failure has to arrive as an event, and the text before it is kept.
TEST(OpenAIProvider, InStreamErrorAndCutStream) {
    FakeHttpServer server;
    const std::string head = oa_chunk(R"([{"index":0,"delta":{"content":"partial"},"finish_reason":null}])");
    server.enqueue(sse(head + R"(data: {"error":{"message":"upstream overloaded","type":"server_error"}})" "\n\n"));
    // Offset 10 splits the event right after `data: {"id`. All of `head` is still sent before the
    // connection drops, which is why "partial" is expected in both halves of the test.
    ScriptedResponse cut = sse(head, {10});
    // Drops the connection instead of finishing the body properly. That gives a read error,
    // whereas a body that ends normally without a finish reason is reported as truncation in the
    // next test.
    cut.ending = ScriptedResponse::Ending::Close;
    server.enqueue(cut);
    auto provider = new_openai_compatible_provider("k", "m", server.url("/v1"));

    auto a = provider->stream(simple_request());
    ASSERT_TRUE(a);
    // The dash in Done(-) stands for no finish reason: the error came before any was sent.
    EXPECT_EQ(drain(*a), (Lines{"Text(partial)", "Error(upstream overloaded)", "Done(-)"}));

    auto b = provider->stream(simple_request());
    ASSERT_TRUE(b);
    Lines events = drain(*b);
    ASSERT_EQ(events.size(), 3u) << ::testing::PrintToString(events);
    EXPECT_EQ(events[0], "Text(partial)");
    // Only the start is compared, because the rest of the text comes from the failed read.
    ASSERT_TRUE(events[1].starts_with("Error(stream read error: ")) << events[1];
    EXPECT_EQ(events[2], "Done(-)");
    // The cut connection is a failure the caller may retry.
    EXPECT_TRUE(is_retryable_stream_error(ProviderError::stream(events[1].substr(6, events[1].size() - 7))));
}

// The HTTP body is complete here, so only the absence of a finish reason reveals that the answer
// was cut short. Unlike the in-stream failures above, the error is the last event and no Done
// follows.
TEST(OpenAIProvider, BodyEndingWithoutFinishIsTruncation) {
    FakeHttpServer server;
    server.enqueue(sse(oa_chunk(R"([{"index":0,"delta":{"content":"half"},"finish_reason":null}])")));
    auto rx = new_openai_compatible_provider("k", "m", server.url("/v1"))->stream(simple_request());
    ASSERT_TRUE(rx);
    EXPECT_EQ(drain(*rx), (Lines{"Text(half)", "Error(stream truncated before completion (unexpected EOF before finish_reason))"}));
}

// Checks that a slow consumer holds the reader back instead of making it drop events.
TEST(OpenAIProvider, FullChannelLosesNothing) {
    FakeHttpServer server;
    std::string body;
    // These 300 text events plus the closing Done make 301. The total has to stay above
    // stream_channel_capacity, or the reader would never have to wait for room.
    for (int i = 0; i < 300; ++i) body += oa_chunk(R"([{"index":0,"delta":{"content":"x"},"finish_reason":null}])");
    body += oa_chunk(R"([{"index":0,"delta":{},"finish_reason":"stop"}])") + "data: [DONE]\n\n";
    server.enqueue(sse(body));
    auto rx = new_openai_compatible_provider("k", "m", server.url("/v1"))->stream(simple_request());
    ASSERT_TRUE(rx);
    // Read nothing until the reader has had to wait for room.
    orvo::test::eventually([&] { return rx->size() >= stream_channel_capacity; }, 60s);
    // Exact equality: the channel must be full and must not have grown past its limit.
    ASSERT_EQ(rx->size(), stream_channel_capacity);
    Lines events = drain(*rx);
    ASSERT_EQ(events.size(), 301u);
    EXPECT_EQ(events.back(), "Done(stop)");
}

TEST(OpenAIProvider, CancellationStopsTheStream) {
    FakeHttpServer server;
    ScriptedResponse answer = sse(oa_chunk(R"([{"index":0,"delta":{"content":"one"},"finish_reason":null}])"));
    // This piece is due only after 60 seconds, so cancelling has to interrupt a pending read. If
    // the reader waited for the data instead, the test would stall and "never" would show up in
    // the events.
    answer.chunks.push_back({oa_chunk(R"([{"index":0,"delta":{"content":"never"},"finish_reason":"stop"}])"), 60s});
    server.enqueue(answer);
    ChatRequest req = simple_request();
    core::CancellationToken cancel;
    // The request carries the token, and cancel() called later on the local one must still reach
    // the running stream.
    req.cancel = cancel;
    auto rx = new_openai_compatible_provider("k", "m", server.url("/v1"))->stream(req);
    ASSERT_TRUE(rx);
    // Taking one event first makes sure the stream is under way, so the cancellation hits the body
    // and not the opening of the request.
    auto first = rx->recv();
    ASSERT_TRUE(first);
    EXPECT_EQ(describe(*first), "Text(one)");
    cancel.cancel();
    // A cancelled stream ends with exactly one error and no Done, and its channel is then closed.
    EXPECT_EQ(drain(*rx), (Lines{"Error(cancelled)"}));
}

// A carriage return and line feed inside a header value would end the header and start a second
// one, here "x-evil". The provider must report a request error rather than send such a key.
TEST(OpenAIProvider, RefusesAKeyThatIsNoHeaderValue) {
    auto rx = new_openai_compatible_provider("sk\r\nx-evil: 1", "m", "http://127.0.0.1:9/v1")->stream(simple_request());
    ASSERT_FALSE(rx);
    EXPECT_EQ(rx.error().kind(), ProviderError::Kind::Request);
    EXPECT_EQ(rx.error().message().find("sk"), std::string::npos);  // the key itself is never quoted
}

TEST(OpenAIProvider, DumpsRequestBodiesPrivatelyWhenAsked) {
    FakeHttpServer server;
    // Only the outgoing body matters here, so a plain 500 is enough as the answer to both calls.
    server.enqueue(error_answer(500, "{}"));
    server.enqueue(error_answer(500, "{}"));
    orvo::test::TempDir tmp;
    // Neither of the two levels exists yet, so the provider has to create both, and the modes of
    // both are checked at the end.
    const auto dir = tmp.path() / "dumps" / "deeper";
    auto provider = new_openai_compatible_provider("k", "m", server.url("/v1"));
    ChatRequest req = simple_request();
    req.system = "sys";
    req.messages.push_back(Message{"assistant", "hello", {}, {}, {}, {}});

    ::setenv("ORVO_LLM_DUMP", "1", 1);
    (void)provider->stream(req);
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "1"));

    ::setenv("ORVO_LLM_DUMP", dir.c_str(), 1);
    (void)provider->stream(req);
    ::unsetenv("ORVO_LLM_DUMP");
    ASSERT_TRUE(server.wait_for_requests(2));
    // Index 1 is the second call, the one made while the variable named a directory.
    const std::string body = server.requests().at(1).body;
    // The number in the file name is the byte length of the body as sent, so a body of 210 bytes
    // gives a name ending in "-210c.json".
    const auto file = dir / ("llm-m3-t0-" + std::to_string(body.size()) + "c.json");
    ASSERT_TRUE(std::filesystem::exists(file));
    // The dump is indented, so its bytes differ from what was sent. Parsing it and dumping it
    // again without indentation must give back the exact body.
    EXPECT_EQ(json::parse(orvo::test::read_file(file)).dump(), body);
    EXPECT_NE(orvo::test::read_file(file).find("\n  \"messages\": ["), std::string::npos);
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask keeps only the permission bits, as st_mode also holds the file type. Prompts can be
    // private, so only the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The intermediate directory needs the same restriction as the last one; creating a path in
    // one go could otherwise leave it with wider permissions.
    ASSERT_EQ(::stat(dir.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// --- Anthropic ---------------------------------------------------------

std::string an_event(const std::string& type, const std::string& rest = "") {
    // The type is written twice, on the event line and inside the data. Unlike `extra` in
    // oa_chunk, `rest` comes without a leading comma, which is added only when there is something
    // to append: "ping" alone gives `data: {"type":"ping"}`.
    return "event: " + type + "\ndata: {\"type\":\"" + type + "\"" + (rest.empty() ? "" : "," + rest) + "}\n\n";
}

// Three content blocks, told apart by index: thinking with a signature, text, and a tool call
// whose input arrives as `{"path": "/tm` and `p/a"}`. A ping sits between the first two and must
// produce no event.
const std::string an_body =
    an_event("message_start", R"("message":{"id":"msg_1","type":"message","role":"assistant","model":"claude-test","content":[],"stop_reason":null,"usage":{"input_tokens":25,"output_tokens":1,"cache_read_input_tokens":7}})") +
    an_event("content_block_start", R"("index":0,"content_block":{"type":"thinking","thinking":""})") +
    an_event("content_block_delta", R"("index":0,"delta":{"type":"thinking_delta","thinking":"Let me think"})") +
    an_event("content_block_delta", R"("index":0,"delta":{"type":"signature_delta","signature":"EqQBCg"})") +
    an_event("content_block_stop", R"("index":0)") + an_event("ping") +
    an_event("content_block_start", R"("index":1,"content_block":{"type":"text","text":""})") +
    an_event("content_block_delta", R"("index":1,"delta":{"type":"text_delta","text":"Voilà 😀"})") +
    an_event("content_block_stop", R"("index":1)") +
    an_event("content_block_start", R"("index":2,"content_block":{"type":"tool_use","id":"toolu_1","name":"read_file","input":{}})") +
    an_event("content_block_delta", R"("index":2,"delta":{"type":"input_json_delta","partial_json":"{\"path\": \"/tm"})") +
    an_event("content_block_delta", R"("index":2,"delta":{"type":"input_json_delta","partial_json":"p/a\"}"})") +
    an_event("content_block_stop", R"("index":2)") +
    an_event("message_delta", R"("delta":{"stop_reason":"tool_use","stop_sequence":null},"usage":{"output_tokens":40})") +
    an_event("message_stop");

// Thinking is reported twice, first as the delta and then, when the block stops, as the whole
// block with its signature. The tool input loses the space after its colon, so it is written anew
// and not passed through. Usage comes in two records, 25 input, 1 output and 7 cached from the
// start, then 40 output alone.
const Lines an_events{"Usage(25,1,0,7)",
                      "Thinking(Let me think)",
                      "Thinking(|block:Let me think|sig:EqQBCg)",
                      "Text(Voilà 😀)",
                      R"(ToolCall(toolu_1,read_file,{"path":"/tmp/a"}))",
                      "Usage(0,40,0,0)",
                      "Done(tool_use)"};

TEST(AnthropicProvider, StreamsThinkingTextToolCallAndUsageFromALocalServer) {
    FakeHttpServer server;
    const auto e = an_body.find("😀");
    // "à" has two bytes and is cut in the middle; the emoji has four and is cut into 1, 2 and 1.
    // The last cut falls just inside the JSON string of the second tool-input fragment.
    ScriptedResponse answer = sse(an_body, {an_body.find("à") + 1, e + 1, e + 3, an_body.find("p/a")});
    answer.headers.set("anthropic-ratelimit-requests-remaining", "49");
    server.enqueue(answer);

    // The base URL has no "/v1" here, yet the request goes to "/v1/messages": this provider adds
    // the version itself, while the OpenAI one expects it in the base.
    auto provider = new_anthropic_provider("sk-ant", "claude-default", server.url(""));
    ChatRequest req = simple_request();
    req.system = "You are terse.";
    auto rx = provider->stream(req);
    ASSERT_TRUE(rx) << rx.error().to_string();
    Lines expected = an_events;
    // No header gives the remaining tokens, so that half of the record is a dash and not zero.
    expected.insert(expected.begin(), "RateLimit(49,-)");
    EXPECT_EQ(drain(*rx), expected);

    ASSERT_TRUE(server.wait_for_requests(1));
    const auto sent = server.requests().at(0);
    EXPECT_EQ(sent.target, "/v1/messages");
    EXPECT_EQ(sent.headers.value_or("x-api-key"), "sk-ant");
    EXPECT_EQ(sent.headers.value_or("anthropic-version"), "2023-06-01");
    EXPECT_EQ(sent.headers.value_or("content-type"), "application/json");
    // The key travels in x-api-key, so the bearer header used for OpenAI must not appear.
    EXPECT_FALSE(sent.headers.contains("authorization"));
    // The system prompt is a separate top-level block marked for caching, not a message.
    // max_tokens is present although the request sets none. The text comparison also fixes the key
    // order, which is not alphabetical here.
    EXPECT_EQ(sent.body,
              R"({"model":"claude-default","max_tokens":8192,"messages":[{"role":"user","content":"hi"}],)"
              R"("system":[{"text":"You are terse.","type":"text","cache_control":{"type":"ephemeral"}}],"stream":true})");
}

TEST(AnthropicProvider, HttpErrorsByStatus) {
    FakeHttpServer server;
    struct Case {
        int status;
        std::string body;
        ProviderError expected;
    };
    // Sent with both 429 and 400 to show that the status is judged first: the same text is a rate
    // limit under 429 and a context overflow under 400.
    const std::string overflow = R"({"type":"error","error":{"type":"invalid_request_error","message":"prompt is too long: context window exceeded"}})";
    // For 401 and 529 the expected message is the entire JSON body, not the text inside it, and
    // 529 also uses the status as its error code.
    const Case cases[] = {
        {429, overflow, ProviderError::rate_limit("prompt is too long: context window exceeded")},
        {401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})",
         ProviderError::auth(R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})")},
        {400, overflow, ProviderError::context_overflow("prompt is too long: context window exceeded")},
        {529, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
         ProviderError::api("529", R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", true)},
    };
    for (const auto& c : cases) server.enqueue(error_answer(c.status, c.body));
    auto provider = new_anthropic_provider("k", "m", server.url(""));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        auto rx = provider->stream(simple_request());
        ASSERT_FALSE(rx);
        EXPECT_EQ(rx.error(), c.expected);
    }
}

TEST(AnthropicProvider, InStreamErrorCutStreamAndTruncation) {
    FakeHttpServer server;
    const std::string head = an_event("message_start", R"("message":{"usage":{"input_tokens":3,"output_tokens":1}})") +
                             an_event("content_block_delta", R"("index":0,"delta":{"type":"text_delta","text":"par"})");
    // A message_stop follows the error on purpose. The error must end the stream, so no Done may
    // appear after it.
    server.enqueue(sse(head + an_event("error", R"("error":{"type":"overloaded_error","message":"Overloaded"})") +
                       an_event("message_stop")));
    // Offset 20 lies right after "event: message_start", before its line break, so the first line
    // itself arrives in two pieces.
    ScriptedResponse cut = sse(head, {20});
    cut.ending = ScriptedResponse::Ending::Reset;
    server.enqueue(cut);
    server.enqueue(sse(head));  // ends cleanly, but before message_stop
    const std::string base = server.url("");
    auto provider = new_anthropic_provider("k", "m", base);

    auto a = provider->stream(simple_request());
    ASSERT_TRUE(a);
    EXPECT_EQ(drain(*a), (Lines{"Usage(3,1,0,0)", "Text(par)", "Error(Overloaded)"}));

    auto b = provider->stream(simple_request());
    ASSERT_TRUE(b);
    Lines cut_events = drain(*b);
    // Usage and text from before the reset are still delivered, and the read error is the last
    // event; the OpenAI provider adds a Done(-) in the same situation.
    ASSERT_EQ(cut_events.size(), 3u) << ::testing::PrintToString(cut_events);
    EXPECT_TRUE(cut_events[2].starts_with("Error(stream read error: ")) << cut_events[2];

    auto c = provider->stream(simple_request());
    ASSERT_TRUE(c);
    Lines truncated = drain(*c);
    ASSERT_EQ(truncated.size(), 3u);
    EXPECT_EQ(truncated[2], "Error(stream truncated before completion (unexpected EOF before message_stop))");
    EXPECT_TRUE(is_retryable_stream_error(ProviderError::stream("stream truncated before completion (unexpected EOF before message_stop)")));
}

TEST(AnthropicProvider, CancellationStopsTheStream) {
    FakeHttpServer server;
    ScriptedResponse answer = sse(an_event("content_block_delta", R"("index":0,"delta":{"type":"text_delta","text":"one"})"));
    // Completion is due only after 60 seconds, so the stream is idle and still unfinished when it
    // is cancelled.
    answer.chunks.push_back({an_event("message_stop"), 60s});
    server.enqueue(answer);
    ChatRequest req = simple_request();
    core::CancellationToken cancel;
    req.cancel = cancel;
    auto rx = new_anthropic_provider("k", "m", server.url(""))->stream(req);
    ASSERT_TRUE(rx);
    auto first = rx->recv();
    ASSERT_TRUE(first);
    EXPECT_EQ(describe(*first), "Text(one)");
    cancel.cancel();
    EXPECT_EQ(drain(*rx), (Lines{"Error(cancelled)"}));
}

// Needs no server, since only properties of freshly built providers are read. The two differ in
// whether tool results may contain images, and a base URL passed as third argument replaces the
// public one.
TEST(Providers, Answers) {
    auto o = new_openai_provider("k", "m");
    EXPECT_EQ(o->id(), "openai");
    EXPECT_EQ(o->name(), "openai");
    EXPECT_EQ(o->label(), "");
    EXPECT_FALSE(o->handles_tools());
    EXPECT_FALSE(o->accepts_tool_result_images());
    EXPECT_TRUE(o->supports_images());
    EXPECT_EQ(o->base_url(), openai_public_base_url);
    EXPECT_EQ(new_openai_provider("k", "m", "http://localhost:8080/v1")->base_url(), "http://localhost:8080/v1");
    auto a = new_anthropic_provider("k", "m");
    EXPECT_EQ(a->id(), "anthropic");
    EXPECT_TRUE(a->accepts_tool_result_images());
    EXPECT_TRUE(a->supports_images());
    EXPECT_EQ(a->base_url(), anthropic_public_base_url);
}

// --- faults both HTTP providers name -------------------------------------

namespace fake_vendor = orvo::test::fake_vendor;
using fake_vendor::Vendor;

// Gives the fault tests one way to build either provider. The base URL differs by vendor, and the
// read limit is set on the concrete provider before it is returned as a plain Provider.
std::shared_ptr<Provider> vendor_provider(Vendor v, const FakeHttpServer& server, std::chrono::milliseconds read_limit) {
    if (v == Vendor::OpenAI) {
        auto p = new_openai_compatible_provider("k", "m", server.url("/v1"));
        p->set_read_limit(read_limit);
        return p;
    }
    auto p = new_anthropic_provider("k", "m", server.url(""));
    p->set_read_limit(read_limit);
    return p;
}

// With a head but no body data, stream() itself fails instead of handing out a receiver. The
// message has to state the configured limit, here 200 ms to keep the test short.
TEST(ProviderFaults, SilenceAfterTheHeadIsNamedByTheReadLimit) {
    for (Vendor v : {Vendor::OpenAI, Vendor::Anthropic}) {
        SCOPED_TRACE(v == Vendor::OpenAI ? "openai" : "anthropic");
        FakeHttpServer server;
        server.enqueue(fake_vendor::headers_then_silence());
        auto rx = vendor_provider(v, server, 200ms)->stream(simple_request());
        ASSERT_FALSE(rx);
        EXPECT_EQ(rx.error().kind(), ProviderError::Kind::Request);
        EXPECT_TRUE(rx.error().message().starts_with(
            "timeout: no data from the model service within the read limit of 200 ms"))
            << rx.error().to_string();
        EXPECT_TRUE(is_silent_service(rx.error()));
    }
}

TEST(ProviderFaults, SilenceMidStreamIsAReadLimitErrorEvent) {
    FakeHttpServer server;
    ScriptedResponse r = sse(oa_chunk(R"([{"index":0,"delta":{"content":"partial"},"finish_reason":null}])"));
    // An empty piece due after 30 seconds keeps the connection open without sending anything, far
    // beyond the 200 ms limit.
    r.chunks.push_back({"", 30s});
    server.enqueue(r);
    auto rx = vendor_provider(Vendor::OpenAI, server, 200ms)->stream(simple_request());
    ASSERT_TRUE(rx);
    // Once text has been delivered the same timeout can no longer be returned by stream(), so it
    // arrives as a read error event followed by Done(-).
    EXPECT_EQ(drain(*rx), (Lines{"Text(partial)",
                                 "Error(stream read error: timeout: no data from the model service within the read "
                                 "limit of 200 ms)",
                                 "Done(-)"}));
}

TEST(ProviderFaults, ABodyThatIsNoEventStreamIsOneMalformedError) {
    for (Vendor v : {Vendor::OpenAI, Vendor::Anthropic}) {
        SCOPED_TRACE(v == Vendor::OpenAI ? "openai" : "anthropic");
        FakeHttpServer server;
        server.enqueue(fake_vendor::malformed_sse());
        // Two lines, neither of them a valid event field. They must give one error that counts
        // both and quotes the first, not an error per line or a truncation message.
        server.enqueue(sse("not an event\n{\"json\": \"but no data line\"}\n"));
        auto provider = vendor_provider(v, server, stream_read_limit);
        auto a = provider->stream(simple_request());
        ASSERT_TRUE(a);
        EXPECT_EQ(drain(*a), (Lines{"Error(malformed stream: 2 unreadable lines, the first: <html><body>502 Bad "
                                    "Gateway</body></html>)"}));
        auto b = provider->stream(simple_request());
        ASSERT_TRUE(b);
        EXPECT_EQ(drain(*b), (Lines{"Error(malformed stream: 2 unreadable lines, the first: not an event)"}));
    }
}

TEST(ProviderFaults, ARateLimitCarriesTheVendorsMessageAndItsRetryAfter) {
    for (Vendor v : {Vendor::OpenAI, Vendor::Anthropic}) {
        SCOPED_TRACE(v == Vendor::OpenAI ? "openai" : "anthropic");
        FakeHttpServer server;
        server.enqueue(fake_vendor::rate_limited(v, 42s, "slow down please"));
        // The helper's own retry-after is removed below, so the wait can come only from the
        // millisecond header.
        ScriptedResponse ms = fake_vendor::rate_limited(v, 0s, "slow down please");
        ms.headers.remove("retry-after");
        ms.headers.set("retry-after-ms", "1500");
        server.enqueue(ms);
        ScriptedResponse date = fake_vendor::rate_limited(v, 0s, "slow down please");
        // The date form of the header is not turned into a wait; the error is still a rate limit,
        // only without a time.
        date.headers.set("retry-after", "Wed, 21 Oct 2015 07:28:00 GMT");
        server.enqueue(date);
        auto provider = vendor_provider(v, server, stream_read_limit);
        // In the order the answers were queued: 42 s as given, 1500 ms rounded up to 2 s so that a
        // retry is not too early, and none for the date.
        const std::optional<std::chrono::seconds> waits[] = {42s, 2s, std::nullopt};
        for (const auto& wait : waits) {
            auto rx = provider->stream(simple_request());
            ASSERT_FALSE(rx);
            EXPECT_EQ(rx.error(), ProviderError::rate_limit("slow down please", wait));
        }
        EXPECT_EQ(ProviderError::rate_limit("slow down please", 42s).to_string(),
                  "rate limit exceeded: slow down please (try again in 42 s)");
    }
}

}  // namespace
}  // namespace orvo::ai
