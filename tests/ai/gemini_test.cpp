// The Gemini provider: the request body, the error mapping, the stream
// reader, and whole exchanges against a local server speaking the vendor's
// server-sent-event format.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai/providers/gemini.h"
#include "ai/providers/gemini_stream.h"
#include "provider_test_util.h"
#include "support/fake_http_server.h"

namespace orvo::ai {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using orvo::test::FakeHttpServer;
using orvo::test::ScriptedResponse;
using test::describe;
using test::Lines;
using test::assistant_calls;
using test::msg;
using test::strip_call_suffix;
using test::strip_call_suffixes;
using test::tool_results;

// Keeps only the JSON body, so a test that also needs the content count or the chosen model calls
// build_gemini_body itself.
json body_of(const ChatRequest& r) { return build_gemini_body(r, "gemini-default").body; }

// One conversation that reaches most of the folding rules at once. Neighbouring messages that map
// to the same role share one content entry, tool results count as user turns, and calls and
// results are paired by id rather than by position.
TEST(GeminiRequest, ConversationBecomesContents) {
    ChatRequest r;
    r.system = "Be brief.";
    // The list opens with an assistant turn, so a user turn reading "Continue." is put in front of
    // it. Call c2 has no result and is left out. Call c3 has a result but its input is a string,
    // so its args become an empty object. Result zz matches no call and is sent under the name
    // "unknown"; its https image is dropped, while the data URL image of c3 is split into a MIME
    // type and its payload. The system message inside the list leaves no entry.
    r.messages = {
        msg("assistant", "earlier"),
        msg("user", "look"),
        msg("user", "again"),
        assistant_calls("checking", json::array({{{"id", "c1"}, {"name", "read"}, {"input", {{"p", 1}}}},
                                                  {{"id", "c2"}, {"name", "list"}, {"input", json::array()}},
                                                  {{"id", "c3"}, {"name", "grep"}, {"input", "x"}}})),
        tool_results(json::array({{{"tool_call_id", "c1"}, {"content", "r1"}},
                                  {{"tool_call_id", "c3"}, {"content", "r3"},
                                   {"image_url", "data:image/png;base64,AAAA"}},
                                  {{"tool_call_id", "zz"}, {"content", "orphan"},
                                   {"image_url", "https://example.com/a.png"}}})),
        msg("user", "thanks"),
        msg("system", "ignored"),
    };
    // The image must land between "look" and "again": a message's parts stay together even when
    // the following user message is merged into the same entry.
    r.messages[1].images = std::vector<ImageContent>{{"image/jpeg", "QkFTRTY0"}};
    const json expected = json::parse(R"([
      {"role":"user","parts":[{"text":"Continue."}]},
      {"role":"model","parts":[{"text":"earlier"}]},
      {"role":"user","parts":[{"text":"look"},{"inlineData":{"mimeType":"image/jpeg","data":"QkFTRTY0"}},{"text":"again"}]},
      {"role":"model","parts":[{"text":"checking"},
                               {"functionCall":{"name":"read","args":{"p":1}}},
                               {"functionCall":{"name":"grep","args":{}}}]},
      {"role":"user","parts":[{"functionResponse":{"name":"read","response":{"result":"r1"}}},
                              {"functionResponse":{"name":"grep","response":{"result":"r3"}}},
                              {"inlineData":{"mimeType":"image/png","data":"AAAA"}},
                              {"functionResponse":{"name":"unknown","response":{"result":"orphan"}}},
                              {"text":"thanks"}]}
    ])");
    const GeminiBody built = build_gemini_body(r, "gemini-default");
    EXPECT_EQ((*built.body)["contents"], expected);
    // Seven messages plus the added "Continue." make eight. The two neighbouring user messages
    // merge, the tool results merge with "thanks", and the system message is dropped, which leaves
    // five.
    EXPECT_EQ(built.content_count, 5u);
    EXPECT_EQ((*built.body)["system_instruction"], json::parse(R"({"parts":[{"text":"Be brief."}]})"));
    EXPECT_EQ(built.model, "gemini-default");
    // Sections with nothing to say are left out entirely instead of being sent as empty objects.
    EXPECT_FALSE(built.body->contains("tools"));
    EXPECT_FALSE(built.body->contains("toolConfig"));
    EXPECT_FALSE(built.body->contains("generationConfig"));
}

// The assistant message has empty text and its single call was never answered. Once that call is
// removed no part is left, so the whole turn disappears and only the user's question is sent.
TEST(GeminiRequest, UnansweredCallsAndEmptyConversations) {
    ChatRequest r;
    r.messages = {msg("user", "q"), assistant_calls("", json::array({{{"id", "c1"}, {"name", "read"}, {"input", json::object()}}}))};
    EXPECT_EQ(body_of(r)["contents"], json::parse(R"([{"role":"user","parts":[{"text":"q"}]}])"));

    // With no messages the contents are an empty array: "Continue." is not added here, because it
    // only goes in front of an existing model turn. A model named in the request wins over the
    // fallback passed as the second argument.
    ChatRequest empty;
    empty.model = "gemini-x";
    const GeminiBody b = build_gemini_body(empty, "gemini-default");
    EXPECT_EQ((*b.body)["contents"], json::array());
    EXPECT_FALSE(b.body->contains("system_instruction"));
    EXPECT_EQ(b.model, "gemini-x");
}

// Tool choice and generation settings are independent of each other and of the tool list. A forced
// tool uses the same ANY mode as a free choice among tools, narrowed by allowedFunctionNames.
TEST(GeminiRequest, ToolChoiceAndGenerationConfig) {
    struct Case {
        ToolChoice choice;
        const char* config;  // empty: not sent
    } cases[] = {
        {ToolChoice::automatic(), ""},
        {ToolChoice::any(), R"({"functionCallingConfig":{"mode":"ANY"}})"},
        {ToolChoice::named("read"), R"({"functionCallingConfig":{"mode":"ANY","allowedFunctionNames":["read"]}})"},
        {ToolChoice::none(), R"({"functionCallingConfig":{"mode":"NONE"}})"},
    };
    for (const auto& c : cases) {
        ChatRequest r;  // no tools offered: the configuration is still sent
        r.tool_choice = c.choice;
        json b = body_of(r);
        if (*c.config) EXPECT_EQ(b["toolConfig"], json::parse(c.config));
        else EXPECT_FALSE(b.contains("toolConfig"));
    }
    ChatRequest r;
    r.temperature = 0.7;
    EXPECT_EQ(body_of(r)["generationConfig"], json::parse(R"({"temperature":0.7})"));
    // A temperature of zero is treated as not set: after this change only maxOutputTokens remains
    // in the object, whereas 0.7 was sent.
    r.temperature = 0;
    r.max_tokens = 256;
    EXPECT_EQ(body_of(r)["generationConfig"], json::parse(R"({"maxOutputTokens":256})"));
    // JSON has no way to write infinity, so the temperature does not come back as a number.
    r.temperature = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(body_of(r)["generationConfig"]["temperature"].is_null());
}

// The converter keeps a fixed set of schema members and drops the others, here
// additionalProperties, $ref, format and default. It works recursively through properties and
// items, so the nested list element follows the same rules as the top level.
TEST(GeminiRequest, SchemaConversion) {
    // Each property exercises one fallback. An enum keeps its string entries, so 1 is lost, and a
    // missing type becomes OBJECT. The null type becomes STRING. A list of types is not resolved
    // to its first entry but becomes OBJECT, as does a property that is not an object at all. In
    // the nested required list the number 3 is dropped and "n" stays.
    const json schema = json::parse(R"({
      "type":"object","description":"args","additionalProperties":false,"$ref":"x",
      "properties":{
        "path":{"type":"string","format":"uri","default":"/"},
        "mode":{"enum":[1,"fast","slow"]},
        "nothing":{"type":"null"},
        "either":{"type":["string","null"]},
        "bad":"not an object",
        "list":{"type":"array","items":{"type":"object","properties":{"n":{"type":"integer"}},"required":["n",3]}}
      },
      "required":["path"]
    })");
    const json expected = json::parse(R"({
      "type":"OBJECT","description":"args",
      "properties":{
        "path":{"type":"STRING"},
        "mode":{"type":"OBJECT","enum":["fast","slow"]},
        "nothing":{"type":"STRING"},
        "either":{"type":"OBJECT"},
        "bad":{"type":"OBJECT"},
        "list":{"type":"ARRAY","items":{"type":"OBJECT","properties":{"n":{"type":"INTEGER"}},"required":["n"]}}
      },
      "required":["path"]
    })");
    EXPECT_EQ(to_gemini_schema(schema), expected);
    // A schema that is not an object still yields a usable declaration, a bare OBJECT. An empty
    // properties object is kept, since it was present in the input.
    EXPECT_EQ(to_gemini_schema(json("text")), json::parse(R"({"type":"OBJECT"})"));
    EXPECT_EQ(to_gemini_schema(json::parse(R"({"properties":{}})")), json::parse(R"({"type":"OBJECT","properties":{}})"));

    ChatRequest r;
    // The request builder must send the same conversion that to_gemini_schema returns, and it
    // keeps the description member even when the tool has none to offer.
    r.tools = {ToolDefinition{"read", "", schema}};
    json decl = body_of(r)["tools"][0]["functionDeclarations"][0];
    EXPECT_EQ(decl["name"], "read");
    EXPECT_EQ(decl["description"], "");
    EXPECT_EQ(decl["parameters"], expected);
}

// The status is decisive for 401, 403 and 429; the wording of the message matters only for telling
// a context overflow from other 400 errors. The 429 case mentions an exceeded context on purpose
// and must still be a rate limit.
TEST(GeminiRequest, HttpErrorMapping) {
    struct Case {
        int status;
        std::string body;
        ProviderError expected;
    } cases[] = {
        {403, R"({"error":{"code":403,"message":"API key not valid","status":"PERMISSION_DENIED"}})", ProviderError::auth("API key not valid")},
        {401, "plain refusal", ProviderError::auth("plain refusal")},
        {429, R"({"error":{"message":"context exceeded"}})", ProviderError::rate_limit("context exceeded")},
        {400, R"({"error":{"message":"The input context is too long: limit exceeded"}})",
         ProviderError::context_overflow("The input context is too long: limit exceeded")},
        {400, R"({"error":{"message":"The input token count (1200000) exceeds the maximum number of tokens allowed (1048576)."}})",
         ProviderError::context_overflow(
             "The input token count (1200000) exceeds the maximum number of tokens allowed (1048576).")},
        {400, R"({"error":{"message":"context only"}})", ProviderError::api("400", "context only", false)},
        {400, R"({"error":{"message":7}})", ProviderError::api("400", R"({"error":{"message":7}})", false)},
        {503, "overloaded", ProviderError::api("503", "overloaded", true)},
        {500, "", ProviderError::api("500", "", true)},
        {499, "gone", ProviderError::api("499", "gone", false)},
    };
    // The status and body are printed on failure because the cases share one line and could not be
    // told apart otherwise.
    for (const auto& c : cases) EXPECT_EQ(gemini_http_error(c.status, c.body), c.expected) << c.status << " " << c.body;
}

// The model name is a single path segment. Slash, question mark, equals and hash are
// percent-encoded, so a name such as "a/../b?key=x#y" can neither climb to another path nor add a
// query parameter. Dots and hyphens stay as they are.
TEST(GeminiRequest, UrlEncodesTheModelAndCarriesNoKey) {
    EXPECT_EQ(gemini_stream_url("https://g.example", "gemini-2.5-flash"),
              "https://g.example/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse");
    EXPECT_EQ(gemini_stream_url("https://g.example", "a/../b?key=x#y"),
              "https://g.example/v1beta/models/a%2F..%2Fb%3Fkey%3Dx%23y:streamGenerateContent?alt=sse");
}

// --- stream reader -----------------------------------------------------

std::string data(const std::string& payload) { return "data: " + payload + "\r\n\r\n"; }

// Feeds a body to a fresh parser, split at the given offsets, and returns the events as text. The
// changing suffix of call ids is removed so that expectations can be written as constants.
Lines run(const std::string& body, std::vector<std::size_t> cuts = {}, bool end = true) {
    return strip_call_suffixes(test::feed_stream<GeminiStreamParser>(body, std::move(cuts), end));
}

// Serves two purposes: the two-byte "é" gives the split tests a character to cut through, and a
// copy placed after a final event shows that later input produces nothing.
const std::string text_chunk = data(R"({"candidates":[{"content":{"role":"model","parts":[{"text":"Héllo "}]}}]})");

// The body mixes lines to ignore with chunks to read. The keep-alive comment and the empty text
// part give no event. A part holding both a function call and text counts as the call, and a call
// without args gets an empty object.
TEST(GeminiStream, TextCallsUsageAndStop) {
    const std::string body =
        ": keep-alive\n" + text_chunk +
        data(R"({"candidates":[{"content":{"parts":[{"text":""},{"functionCall":{"name":"read","args":{"path":"/a"}}},{"functionCall":{"name":"list"},"text":"ignored"}]}}],"usageMetadata":{"promptTokenCount":12,"candidatesTokenCount":3}})") +
        data(R"({"usageMetadata":{"promptTokenCount":12}})") +
        data(R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"grep","args":{}}}]},"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":1}})") +
        text_chunk;
    // Within a chunk the parts come before its usage, and an absent candidatesTokenCount reads as
    // 0. The last chunk has a finish reason, so its call is still delivered but its usage of 1 is
    // not, and the text after it is never seen. Call numbers run on across chunks.
    const Lines expected{"Text(Héllo )", R"(ToolCall(gemini-call-1,read,{"path":"/a"}))", "ToolCall(gemini-call-2,list,{})",
                         "Usage(12,3,0,0)", "Usage(12,0,0,0)", "ToolCall(gemini-call-3,grep,{})", "Done(end_turn)"};
    EXPECT_EQ(run(body), expected);
    // Cut inside the "é" and inside a data line: the same events.
    const auto e = body.find("é");
    EXPECT_EQ(run(body, {e + 1, body.find("functionCall"), body.find("usageMetadata")}), expected);
}

// Each case fixes which event closes the answer. Finish reasons are matched with their case:
// "STOP" gives end_turn in the test above, while "stop" gives no reason, shown as "-". A safety
// stop and an error chunk close with Error alone, with no Done behind it.
TEST(GeminiStream, Endings) {
    struct Case {
        std::string body;
        Lines expected;
    } cases[] = {
        {text_chunk + data(R"({"candidates":[{"finishReason":"MAX_TOKENS"}]})"), {"Text(Héllo )", "Done(max_tokens)"}},
        {text_chunk + data(R"({"candidates":[{"finishReason":"SAFETY"}]})") + text_chunk,
         {"Text(Héllo )", "Error(Response blocked by safety filters)"}},
        {text_chunk + data(R"({"candidates":[{"finishReason":"stop"}]})"), {"Text(Héllo )", "Done(-)"}},
        {text_chunk + "data: [DONE]\n" + text_chunk, {"Text(Héllo )", "Done(-)"}},
        {data(R"({"candidates":3,"error":{"code":500,"message":"backend failed"}})") + text_chunk, {"Error(backend failed)"}},
        {data(R"({"candidates":3,"error":7})"), {"Error(Gemini API error)"}},
        {data(R"({"error":{"message":"quota"}})"), {"Error(quota)"}},
        // A last line without its line feed is not read.
        {text_chunk + R"(data: {"candidates":[{"content":{"parts":[{"text":"tail"}]}}]})", {"Text(Héllo )", "Done(-)"}},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.body), c.expected) << c.body;
}

// A chunk is accepted or rejected as a unit, before its events go out. In the first payload "lost"
// is a readable text part, yet it is not delivered because the part beside it fits nothing.
TEST(GeminiStream, UnreadableChunksAreSkippedWhole) {
    // The count 2147483648 is one more than the largest signed 32-bit value. A null args is
    // rejected, unlike missing args, which mean an empty object.
    const char* bad[] = {
        R"({"candidates":[{"content":{"parts":[{"text":"lost"},{"inline":1}]}}]})",       // no variant fits
        R"({"candidates":[{"content":{"role":"model"}}]})",                                // parts missing
        R"({"usageMetadata":{"promptTokenCount":2147483648}})",                            // beyond i32
        R"({"candidates":[{"content":{"parts":[{"text":"a"}]},"content":{"parts":[]}}]})", // duplicate member
        R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"x","args":null}}]}}]})",
        "not json",
    };
    for (const char* payload : bad) {
        // The good chunk after each bad one must still arrive: a rejected chunk leaves the parser
        // ready for the next line and raises no Error event.
        EXPECT_EQ(run(data(payload) + text_chunk), (Lines{"Text(Héllo )", "Done(-)"})) << payload;
    }
    // "data:" without the blank is not a data line.
    EXPECT_EQ(run(R"(data:{"candidates":[{"content":{"parts":[{"text":"x"}]}}]})" "\n"), (Lines{"Done(-)"}));
}

// Events already delivered stay valid when the connection breaks; the failure is added after them.
TEST(GeminiStream, ReadFailureAndCallIdsPerAnswer) {
    std::vector<StreamEvent> events;
    GeminiStreamParser p([&](StreamEvent e) {
        events.push_back(std::move(e));
        return true;
    });
    p.feed(data(R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"a"}}]}}]})"));
    // This call emits both the Error and the closing Done, so nothing further has to be called on
    // the parser. An error reported inside the stream has no such Done.
    p.read_failed("connection reset");
    EXPECT_EQ(strip_call_suffixes(describe(events)), (Lines{"ToolCall(gemini-call-1,a,{})", "Error(stream error: connection reset)", "Done(-)"}));

    // Two answers number their calls from 1, but no id is shared.
    std::string first, second;
    // Both parsers live in the same process and receive identical input, so a difference between
    // their ids can come only from the suffix.
    GeminiStreamParser a([&](StreamEvent e) { if (e.tool_call) first = e.tool_call->id; return true; });
    GeminiStreamParser b([&](StreamEvent e) { if (e.tool_call) second = e.tool_call->id; return true; });
    const std::string call = data(R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"a"}}]}}]})");
    a.feed(call);
    b.feed(call);
    // The stripped ids are equal and the full ids differ, which together place the uniqueness in
    // the suffix and the restart in the number.
    EXPECT_EQ(strip_call_suffix(first), "gemini-call-1");
    EXPECT_EQ(strip_call_suffix(second), "gemini-call-1");
    EXPECT_NE(first, second);
}

// --- against a local server ----------------------------------------------

Lines drain(StreamReceiver& rx) {
    std::vector<StreamEvent> events;
    while (auto e = rx.recv()) events.push_back(std::move(*e));
    return strip_call_suffixes(describe(events));
}

// Runs the whole path: request building, the HTTP exchange, parsing and delivery through the
// receiver. It then checks what the server was actually sent.
TEST(GeminiProvider, StreamsFromALocalServer) {
    FakeHttpServer server;
    const std::string body =
        text_chunk + data(R"({"candidates":[{"content":{"parts":[{"text":"wörld"}]},"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":5,"candidatesTokenCount":2}})");
    server.enqueue(ScriptedResponse::every_byte(body));
    auto provider = new_gemini_provider("secret-key", "gemini-default", server.url(""));
    EXPECT_EQ(provider->id(), "google");
    EXPECT_FALSE(provider->handles_tools());
    EXPECT_TRUE(provider->accepts_tool_result_images());
    EXPECT_TRUE(provider->supports_images());

    ChatRequest req;
    req.messages = {msg("user", "hi")};
    // A request that fails early comes back as an error in place of a receiver, so the result must
    // be checked before it is dereferenced.
    auto rx = provider->stream(req);
    ASSERT_TRUE(rx.has_value()) << rx.error().to_string();
    // The closing chunk also carries token counts, but no Usage event is expected: counts that
    // arrive together with the finish reason are not reported, just as in the parser test.
    EXPECT_EQ(drain(*rx), (Lines{"Text(Héllo )", "Text(wörld)", "Done(end_turn)"}));

    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    // The request names no model, so the provider's own default appears in the path.
    EXPECT_EQ(reqs[0].target, "/v1beta/models/gemini-default:streamGenerateContent?alt=sse");
    EXPECT_EQ(reqs[0].headers.get("x-goog-api-key").value_or(""), "secret-key");
    // The key travels in a header and must stay out of the URL, because URLs are commonly written
    // to logs.
    EXPECT_EQ(reqs[0].target.find("secret-key"), std::string::npos);
    EXPECT_EQ(json::parse(reqs[0].body)["contents"], json::parse(R"([{"role":"user","parts":[{"text":"hi"}]}])"));
}

// A failure known before any event exists is returned by stream() itself and uses the same mapping
// as gemini_http_error, so callers need not open a receiver to learn of a bad key.
TEST(GeminiProvider, FailuresBeforeTheStream) {
    FakeHttpServer server;
    server.enqueue(ScriptedResponse::text(403, R"({"error":{"message":"API key not valid"}})", "application/json"));
    auto provider = new_gemini_provider("k", "m", server.url(""));
    ChatRequest req;
    auto r = provider->stream(req);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), ProviderError::auth("API key not valid"));

    // A refused connection: the request kind, with no trace of the key.
    int port = 0;
    {
        // Starting a server and letting it go out of scope yields a port that was free a moment
        // ago and has no listener now, so connecting to it is refused.
        FakeHttpServer gone;
        port = gone.port();
    }
    auto offline = new_gemini_provider("very-secret", "m", "http://127.0.0.1:" + std::to_string(port));
    auto e = offline->stream(req);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().kind(), ProviderError::Kind::Request);
    EXPECT_EQ(e.error().to_string().find("very-secret"), std::string::npos);
}

}  // namespace
}  // namespace orvo::ai
