// The Ollama provider: the request body in its fixed member order, the
// newline-delimited stream reader, and whole exchanges against a local
// server speaking the chat API.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai/providers/ollama.h"
#include "ai/providers/ollama_stream.h"
#include "provider_test_util.h"
#include "support/fake_http_server.h"

namespace orvo::ai {
namespace {

using nlohmann::json;
using orvo::test::FakeHttpServer;
using orvo::test::ScriptedResponse;
using test::describe;
using test::Lines;
using test::msg;
using test::strip_call_suffix;
using test::strip_call_suffixes;

// The body is compared as a string, not as parsed JSON, so member order is part of what is tested.
// Calls and results are matched by id, and messages left with neither text nor calls are dropped.
TEST(OllamaRequest, BodyInWireOrder) {
    ChatRequest r;
    r.system = "sys";
    r.temperature = 0.5;
    r.max_tokens = 64;
    Message user = msg("user", "look");
    // Only the base64 data is sent; the MIME type has no place in this format.
    user.images = std::vector<ImageContent>{{"image/png", "AAAA"}};
    Message empty_images = msg("user", "no pictures");
    // An empty image list differs from no list: it is written as "images":[], while messages
    // without one have no such member.
    empty_images.images = std::vector<ImageContent>{};
    Message calls = msg("assistant", "");
    // Call c9 never gets a result and is omitted. The input of c2 is an array, not an object, so
    // its arguments become an empty object.
    calls.tool_calls = json::parse(R"([{"id":"c1","name":"read","input":{"p":"/a"}},{"id":"c2","name":"ls","input":[1]},{"id":"c9","name":"never","input":{}}])");
    Message results = msg("tool", "not sent");
    // A tool message expands to one message per result, and its own content is replaced by theirs.
    // Result c3 matches no call, so it is sent without tool_name. The is_error flag is not passed
    // on.
    results.tool_results = json::parse(R"([{"tool_call_id":"c1","content":"r1"},{"tool_call_id":"c2","content":"r2","is_error":true},{"tool_call_id":"c3","content":"r3"}])");
    // The next two differ only in their text. Without its unanswered call the first has nothing
    // left and vanishes; the second survives as "thinking aloud" with no tool_calls member.
    Message orphan_only = msg("assistant", "");
    orphan_only.tool_calls = json::parse(R"([{"id":"c9","name":"never","input":{}}])");
    Message orphan_text = msg("assistant", "thinking aloud");
    orphan_text.tool_calls = json::parse(R"([{"id":"c9","name":"never","input":{}}])");
    Message unreadable = msg("assistant", "");
    // The entry has no input member, so it yields no call, and with empty content the message is
    // not sent.
    unreadable.tool_calls = json::parse(R"([{"id":"c1","name":"read"}])");
    // Roles are matched exactly: "User" and "critic" are both dropped rather than mapped to a
    // known role.
    r.messages = {user, empty_images, msg("system", "mid"), calls, results, orphan_only, orphan_text, unreadable,
                  msg("User", "wrong case"), msg("critic", "unknown")};
    // The top-level type is always written as "object", even where the schema said "array". Only
    // properties and required are kept beside it, with non-string entries such as 3 removed. A
    // required that is not an array is left out, and a tool whose schema is not an object is
    // dropped whole.
    r.tools = {
        ToolDefinition{"read", "Reads", json::parse(R"({"type":"array","properties":{"p":{"type":"string"}},"required":["p",3,"q"],"additionalProperties":false})")},
        ToolDefinition{"bare", "", json::parse(R"({"required":"p"})")},
        ToolDefinition{"dropped", "", json("string schema")},
    };
    const OllamaBody b = build_ollama_body(r, "qwen3:4b");
    const std::string expected =
        R"({"model":"qwen3:4b","messages":[)"
        R"({"role":"system","content":"sys"},)"
        R"({"role":"user","content":"look","images":["AAAA"]},)"
        R"({"role":"user","content":"no pictures","images":[]},)"
        R"({"role":"system","content":"mid"},)"
        R"({"role":"assistant","content":"","tool_calls":[{"function":{"name":"read","arguments":{"p":"/a"}}},{"function":{"name":"ls","arguments":{}}}]},)"
        R"({"role":"tool","content":"r1","tool_name":"read"},{"role":"tool","content":"r2","tool_name":"ls"},)"
        R"({"role":"tool","content":"r3"},)"
        R"({"role":"assistant","content":"thinking aloud"}],)"
        R"("stream":true,"options":{"temperature":0.5,"num_predict":64},)"
        R"("tools":[{"type":"function","function":{"name":"read","description":"Reads","parameters":{"type":"object","properties":{"p":{"type":"string"}},"required":["p","q"]}}},)"
        R"({"type":"function","function":{"name":"bare","description":"","parameters":{"type":"object"}}}]})";
    EXPECT_EQ(b.body, expected);
    // The count covers messages as sent, not as given: the system prompt, two user messages, the
    // inner system message, one assistant message with calls, three tool results and "thinking
    // aloud" make nine.
    EXPECT_EQ(b.message_count, 9u);
}

// The options and tools members appear only when the request has something for them, and the
// request's model replaces the default.
TEST(OllamaRequest, OptionsAndToolsOnlyWhenSet) {
    ChatRequest r;
    r.model = "llama3";
    r.messages = {msg("user", "hi")};
    EXPECT_EQ(build_ollama_body(r, "qwen3:4b").body, R"({"model":"llama3","messages":[{"role":"user","content":"hi"}],"stream":true})");
    r.temperature = 0.25;
    // The single tool has a null schema and is dropped, yet "tools":[] is still sent: the member
    // depends on tools having been given, not on one surviving.
    r.tools = {ToolDefinition{"x", "", json(nullptr)}};
    EXPECT_EQ(build_ollama_body(r, "qwen3:4b").body,
              R"({"model":"llama3","messages":[{"role":"user","content":"hi"}],"stream":true,"options":{"temperature":0.25},"tools":[]})");
}

// --- stream reader -----------------------------------------------------

Lines run(const std::string& body, std::vector<std::size_t> cuts = {}) {
    std::vector<StreamEvent> events;
    OllamaStreamParser p([&](StreamEvent e) {
        events.push_back(std::move(e));
        return true;
    });
    std::size_t at = 0;
    // The body's length is added as the last cut so that the remainder is fed too, and a call
    // without cuts feeds everything at once.
    cuts.push_back(body.size());
    bool more = true;
    for (std::size_t c : cuts) {
        // A false result means the answer is finished. Feeding stops there and end_of_body is
        // skipped, since that call is for a body that ran out before the answer was closed.
        if (!(more = p.feed(std::string_view(body).substr(at, c - at)))) break;
        at = c;
    }
    if (more) p.end_of_body();
    return strip_call_suffixes(describe(events));
}

// Builds one stream line. The content is escaped through the JSON library, which throws on invalid
// UTF-8, so the test for bad bytes writes its line by hand. The calls argument is inserted as raw
// JSON. The closing line feed matters: a line without one is not read.
std::string line(const std::string& content, const std::string& calls = "", bool done = false) {
    std::string m = R"({"role":"assistant","content":)" + json(content).dump();
    if (!calls.empty()) m += R"(,"tool_calls":)" + calls;
    m += "}";
    return R"({"model":"qwen3:4b","created_at":"2025-01-01T00:00:00Z","message":)" + m + R"(,"done":)" +
           (done ? "true" : "false") + "}\n";
}

// Blank lines and unreadable lines are skipped and the stream goes on. A line is rejected whole:
// arguments given as a string also cost the text "x" beside them. A call without a name, null
// content and a repeated content member are rejected too.
TEST(OllamaStream, TextToolCallsAndDone) {
    const std::string body =
        line("Grüße ") + "\n   \n" + line(" ") +
        line("calling", R"([{"function":{"name":"read","arguments":{"p":"/a"}}},{"function":{"name":"ls"}}])") +
        "not json\n" + R"({"message":{"content":"x","tool_calls":[{"function":{"name":"a","arguments":"{}"}}]}})" "\n" +
        R"({"message":{"tool_calls":[{"function":{"arguments":{}}}]}})" "\n" +
        R"({"message":{"content":null}})" "\n" + R"({"message":{"content":"a","content":"b"}})" "\n" +
        line("", R"([{"function":{"name":"grep","arguments":{}}}])") + line("") +
        R"({"model":"qwen3:4b","message":{"role":"assistant","content":"bye"},"done":true,"total_duration":1})" "\n" +
        line("after done");
    // A single blank is real text and is kept, whereas empty content gives no event. The rejected
    // calls use up no number, so grep is the third. The line marked done delivers "bye" before
    // Done, and nothing after it is read.
    const Lines expected{"Text(Grüße )", "Text( )", "Text(calling)", R"(ToolCall(ollama-call-1,read,{"p":"/a"}))",
                         "ToolCall(ollama-call-2,ls,{})", "ToolCall(ollama-call-3,grep,{})", "Text(bye)", "Done(-)"};
    EXPECT_EQ(run(body), expected);
    // A character split between two reads is no error: lines are decoded whole.
    const auto u = body.find("ü");
    EXPECT_EQ(run(body, {u + 1, body.find("calling") + 3, body.find("bye")}), expected);
    std::vector<std::size_t> every;
    // One byte per feed is the hardest split, since it cuts through each multi-byte character and
    // each line ending.
    for (std::size_t i = 1; i < body.size(); ++i) every.push_back(i);
    EXPECT_EQ(run(body, every), expected);
}

// A body that ends without a done line still closes with Done, but its unterminated last line is
// discarded.
TEST(OllamaStream, EndsWithoutDoneAndInvalidBytes) {
    EXPECT_EQ(run(line("a") + R"({"message":{"content":"unterminated"}})"), (Lines{"Text(a)", "Done(-)"}));
    EXPECT_EQ(run(""), (Lines{"Done(-)"}));
    // Invalid UTF-8 is treated more strictly than invalid JSON: it ends the answer with an Error,
    // so neither the text "b" nor a Done follows.
    const Lines bad = run(line("a") + "{\"message\":{\"content\":\"\xff\"}}\n" + line("b"));
    ASSERT_EQ(bad.size(), 2u);
    EXPECT_EQ(bad[0], "Text(a)");
    EXPECT_TRUE(bad[1].starts_with("Error(invalid utf8: ")) << bad[1];

    std::vector<StreamEvent> events;
    OllamaStreamParser p([&](StreamEvent e) {
        events.push_back(std::move(e));
        return true;
    });
    p.feed(line("a"));
    // A broken read closes with Error alone. The Gemini reader adds a Done in the same situation,
    // so code shared between the two cannot count on one.
    p.read_failed("connection reset");
    EXPECT_EQ(describe(events), (Lines{"Text(a)", "Error(stream read error: connection reset)"}));
}

// Each round uses a new parser on the same body, whose single line is marked done. The number
// restarts at 1 and the suffix alone keeps the ids apart.
TEST(OllamaStream, CallIdsRestartPerAnswerButNeverRepeat) {
    const std::string body = line("", R"([{"function":{"name":"a"}}])", true);
    std::vector<std::string> ids;
    for (int i = 0; i < 2; ++i) {
        OllamaStreamParser p([&](StreamEvent e) {
            if (e.tool_call) ids.push_back(e.tool_call->id);
            return true;
        });
        p.feed(body);
    }
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(strip_call_suffix(ids[0]), "ollama-call-1");
    EXPECT_EQ(strip_call_suffix(ids[1]), "ollama-call-1");
    EXPECT_NE(ids[0], ids[1]);
}

// --- against a local server ----------------------------------------------

Lines drain(StreamReceiver& rx) {
    std::vector<StreamEvent> events;
    while (auto e = rx.recv()) events.push_back(std::move(*e));
    return strip_call_suffixes(describe(events));
}

// Covers the full exchange with multi-byte text, a tool call and a separate closing line that has
// empty content and so adds nothing but Done.
TEST(OllamaProvider, StreamsNdjsonFromALocalServer) {
    FakeHttpServer server;
    const std::string body = line("日本") + line("", R"([{"function":{"name":"read","arguments":{"p":1}}}])") + line("", "", true);
    server.enqueue(ScriptedResponse::every_byte(body, "application/x-ndjson"));
    auto provider = new_ollama_provider(server.url("/"), "");
    EXPECT_EQ(provider->model(), "qwen3:4b");
    EXPECT_EQ(provider->id(), "ollama");
    EXPECT_FALSE(provider->handles_tools());
    EXPECT_FALSE(provider->accepts_tool_result_images());
    EXPECT_TRUE(provider->supports_images());
    ChatRequest req;
    req.messages = {msg("user", "hi")};
    auto rx = provider->stream(req);
    ASSERT_TRUE(rx.has_value()) << rx.error().to_string();
    EXPECT_EQ(drain(*rx), (Lines{"Text(日本)", R"(ToolCall(ollama-call-1,read,{"p":1}))", "Done(-)"}));
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target, "//api/chat");  // the base URL is used as it is
    EXPECT_EQ(reqs[0].headers.get("content-type").value_or(""), "application/json");
    // The exact string shows that a plain request carries neither options nor tools.
    EXPECT_EQ(reqs[0].body, R"({"model":"qwen3:4b","messages":[{"role":"user","content":"hi"}],"stream":true})");
}

// Two results of one answer's parallel calls reach the server each under
// its tool's name, so the model can tell them apart.
TEST(OllamaProvider, ParallelToolResultsCarryTheirToolNames) {
    FakeHttpServer server;
    server.enqueue(ScriptedResponse::every_byte(line("ok") + line("", "", true), "application/x-ndjson"));
    auto provider = new_ollama_provider(server.url(""), "llama3");
    Message calls = msg("assistant", "");
    calls.tool_calls = json::parse(R"([{"id":"a","name":"weather","input":{"city":"Oslo"}},{"id":"b","name":"clock","input":{}}])");
    Message results = msg("tool", "");
    // The results are listed in the opposite order to the calls. Pairing by position would label
    // "12:00" as weather; pairing by id gives clock.
    results.tool_results = json::parse(R"([{"tool_call_id":"b","content":"12:00"},{"tool_call_id":"a","content":"rain"}])");
    ChatRequest req;
    req.messages = {msg("user", "weather and time?"), calls, results};
    auto rx = provider->stream(req);
    ASSERT_TRUE(rx.has_value()) << rx.error().to_string();
    (void)drain(*rx);
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    const json sent = json::parse(reqs[0].body);
    // One user message, one assistant message with both calls, and one message per result make
    // four. The results keep their given order at positions 2 and 3.
    ASSERT_EQ(sent["messages"].size(), 4u);
    EXPECT_EQ(sent["messages"][2], json::parse(R"({"role":"tool","content":"12:00","tool_name":"clock"})"));
    EXPECT_EQ(sent["messages"][3], json::parse(R"({"role":"tool","content":"rain","tool_name":"weather"})"));
}

// The two queued replies answer the two stream() calls in turn, 404 first and then 503.
TEST(OllamaProvider, FailuresBeforeTheStream) {
    FakeHttpServer server;
    server.enqueue(ScriptedResponse::text(404, R"({"error":"model 'x' not found"})", "application/json"));
    server.enqueue(ScriptedResponse::text(503, "busy"));
    auto provider = new_ollama_provider(server.url(""), "x");
    ChatRequest req;
    auto a = provider->stream(req);
    ASSERT_FALSE(a.has_value());
    // The message is the raw reply body, not the text inside its error member, which differs from
    // the Gemini mapping. The last argument is false for 404 and true for 503.
    EXPECT_EQ(a.error(), ProviderError::api("404", R"({"error":"model 'x' not found"})", false));
    auto b = provider->stream(req);
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(b.error(), ProviderError::api("503", "busy", true));

    int port = 0;
    {
        // The temporary server supplies a port number and is gone before the provider connects, so
        // the connection is refused.
        FakeHttpServer gone;
        port = gone.port();
    }
    auto offline = new_ollama_provider("http://127.0.0.1:" + std::to_string(port), "");
    auto c = offline->stream(req);
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error().kind(), ProviderError::Kind::Request);
    // Only the prefix is compared, because the rest comes from the failed connection and may vary
    // between systems.
    EXPECT_TRUE(c.error().message().starts_with("Ollama unavailable: ")) << c.error().message();
}

}  // namespace
}  // namespace orvo::ai
