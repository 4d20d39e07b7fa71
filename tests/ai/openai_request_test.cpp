/*
 * Pins down how a ChatRequest becomes an OpenAI chat body, and how error replies and rate-limit
 * headers are read back. The body tests go through build_openai_body and compare the dumped JSON
 * as text, so member order, number format and dropped members count as much as the values. The
 * breakdown test takes such a body further, to its measured sizes and the name of its dump file.
 * The rest pass in plain values, such as a status with a body or a lookup function over a map, so
 * no connection is opened. The tests share no state.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

#include "ai/providers/openai_request.h"
#include "core/json_write.h"
#include "provider_test_util.h"

namespace orvo::ai {
namespace {

using nlohmann::json;
using test::assistant_calls;
using test::msg;
using test::tool_results;

// The model argument is a fallback: the minimal request ends up with default-model, while a
// request that sets r.model to gpt-x keeps its own.
std::string body_text(const ChatRequest& r, std::string_view model = "default-model") {
    return core::dump_json(build_openai_body(r, model).body);
}

TEST(OpenAIBody, MinimalRequestHasExactlyTheFixedMembers) {
    ChatRequest r;
    r.messages = {msg("user", "hi")};
    EXPECT_EQ(body_text(r),
              R"({"messages":[{"content":"hi","role":"user"}],"model":"default-model","stream":true,"stream_options":{"include_usage":true}})");
}

TEST(OpenAIBody, EveryOptionalMemberInSortedOrder) {
    ChatRequest r;
    r.model = "gpt-x";
    // Goes out under another name, max_completion_tokens, which also decides its place in the
    // sorted text.
    r.max_tokens = 4096;
    r.temperature = 0.7;
    r.metadata = std::map<std::string, std::string>{{"k", "v"}};
    r.tool_choice = ToolChoice::named("lookup");
    // The schema's keys go in as type, b, a and must come out as a, b, type. The empty description
    // is still sent, as an empty string.
    r.tools = {{"lookup", "", json{{"type", "object"}, {"b", 1}, {"a", 2}}}};
    r.messages = {msg("user", "hi")};
    EXPECT_EQ(body_text(r),
              R"({"max_completion_tokens":4096,"messages":[{"content":"hi","role":"user"}],"metadata":{"k":"v"},)"
              R"("model":"gpt-x","stream":true,"stream_options":{"include_usage":true},"temperature":0.7,)"
              R"("tool_choice":{"function":{"name":"lookup"},"type":"function"},)"
              R"("tools":[{"function":{"description":"","name":"lookup","parameters":{"a":2,"b":1,"type":"object"}},"type":"function"}]})");
}

TEST(OpenAIBody, OptionForms) {
    ChatRequest r;
    // A whole number must keep its fraction in the text, so 1 is written as 1.0.
    r.temperature = 1;
    // A map that is set but empty is sent as {}, whereas the minimal request, with metadata unset,
    // has no such member.
    r.metadata = std::map<std::string, std::string>{};
    r.tool_choice = ToolChoice::none();
    json b = build_openai_body(r, "m").body;
    EXPECT_EQ(core::dump_json(b["temperature"]), "1.0");
    EXPECT_EQ(core::dump_json(b["metadata"]), "{}");
    EXPECT_EQ(b["tool_choice"], "none");
    EXPECT_FALSE(b.contains("tools"));

    // Zero, negative and NaN temperatures are left out of the body instead of failing the request,
    // and so is a token limit of -5. JSON has no way to write NaN.
    for (double t : {0.0, -1.0, std::nan("")}) {
        r.temperature = t;
        r.max_tokens = -5;
        r.tool_choice = ToolChoice::any();
        json b2 = build_openai_body(r, "m").body;
        EXPECT_FALSE(b2.contains("temperature"));
        EXPECT_FALSE(b2.contains("max_completion_tokens"));
        EXPECT_EQ(b2["tool_choice"], "required");
    }
}

TEST(OpenAIBody, PairsToolCallsWithResultsAndDropsOrphans) {
    ChatRequest r;
    r.messages = {
        msg("user", "go"),
        assistant_calls("", json::parse(R"([{"id":"c1","name":"f","input":{"b":1,"a":2}}])")),
        tool_results(json::parse(R"([{"tool_call_id":"c1","content":"ok","is_error":true,"image_url":"data:image/png;base64,AA"},)"
                                 R"({"tool_call_id":"zz","content":"stray"}])"),
                     "ignored"),
        assistant_calls("thinking aloud", json::parse(R"([{"id":"c2","name":"g","input":{}}])")),  // never answered
        assistant_calls("", json::parse(R"([{"id":"c3","name":"g","input":{}}])")),                // never answered
        assistant_calls("", json("not a list")),
    };
    auto out = build_openai_body(r, "m");
    // Three things here lack a partner, the calls c2 and c3 and the result zz, yet the count is 2.
    EXPECT_EQ(out.skipped_orphans, 2u);
    // The first assistant message has calls but no text, so its content becomes a single space.
    // Arguments travel as a JSON string with sorted keys. The result's error flag and image, and
    // the tool message's own text, do not reach the body. The unanswered c2 message survives as
    // plain text, while the c3 message has no text left to send and disappears, as does the one
    // whose calls are not a list.
    EXPECT_EQ(core::dump_json((*out.body)["messages"]),
              R"([{"content":"go","role":"user"},)"
              R"({"content":" ","role":"assistant","tool_calls":[{"function":{"arguments":"{\"a\":2,\"b\":1}","name":"f"},"id":"c1","type":"function"}]},)"
              R"({"content":"ok","role":"tool","tool_call_id":"c1"},)"
              R"({"content":"thinking aloud","role":"assistant"}])");
}

TEST(OpenAIBody, UserMessagesAndImages) {
    ChatRequest r;
    // An unset image list and an empty one differ: with empty text, the first drops the message
    // and the second sends an empty content array. An empty list also turns the text "look" into
    // an array with one text part.
    Message empty_no_images = msg("user", "");
    Message empty_empty_list = msg("user", "");
    empty_empty_list.images = std::vector<ImageContent>{};
    Message text_empty_list = msg("user", "look");
    text_empty_list.images = std::vector<ImageContent>{};
    Message two_images = msg("user", "");
    // With no text there is no text part, just one part per image, in order. Media type and data
    // are joined into a data URL, and detail is written out as null.
    two_images.images = std::vector<ImageContent>{{"image/png", "AAA"}, {"image/jpeg", "BBB"}};
    // The unknown role is dropped without a trace, while a system message inside the list keeps
    // its place.
    r.messages = {empty_no_images, empty_empty_list, text_empty_list, two_images, msg("weird", "x"), msg("system", "sys2")};
    EXPECT_EQ(core::dump_json((*build_openai_body(r, "m").body)["messages"]),
              R"([{"content":[],"role":"user"},)"
              R"({"content":[{"text":"look","type":"text"}],"role":"user"},)"
              R"({"content":[{"image_url":{"detail":null,"url":"data:image/png;base64,AAA"},"type":"image_url"},)"
              R"({"image_url":{"detail":null,"url":"data:image/jpeg;base64,BBB"},"type":"image_url"}],"role":"user"},)"
              R"({"content":"sys2","role":"system"}])");
}

TEST(OpenAIBody, SystemPromptCutAtBreakpoints) {
    const std::string sys = "0123456789abcdefghijklmnopqrst";  // 30 bytes
    // The request has no other messages, so what comes back is exactly the system prompt's pieces
    // in the order they are sent.
    auto systems = [&](std::vector<std::size_t> bp, std::string system) {
        ChatRequest r;
        r.system = std::move(system);
        r.cache_breakpoints = std::move(bp);
        std::vector<std::string> out;
        const json b = build_openai_body(r, "m").body;
        for (const auto& m : b["messages"]) out.push_back(m["content"]);
        return out;
    };
    // After the cut at 10, the offset 5 lies behind it and 40 lies past the 30 bytes, so both are
    // passed over. The pieces are bytes 0 to 9 and 10 to 29; sorting the offsets first would have
    // given three.
    EXPECT_EQ(systems({10, 5, 40}, sys), (std::vector<std::string>{"0123456789", "abcdefghijklmnopqrst"}));
    // A cut at 0 would leave an empty first piece, so it does nothing.
    EXPECT_EQ(systems({0}, sys), (std::vector<std::string>{sys}));
    EXPECT_EQ(systems({}, sys), (std::vector<std::string>{sys}));
    EXPECT_TRUE(systems({3}, "").empty());
    // An offset inside a character moves back to its start.
    EXPECT_EQ(systems({2}, "a\xC3\xA9z"), (std::vector<std::string>{"a", "\xC3\xA9z"}));
}

TEST(PayloadBreakdown, Measures) {
    ChatRequest r;
    r.system = "S";
    r.cache_breakpoints = {};
    r.messages = {msg("user", "u"), msg("system", "second system")};
    for (int i = 0; i < 12; ++i) {
        // Description lengths run 0, 1, 2 and repeat, which makes groups of equal size to test the
        // tie rule. Tool 11 gets 30 letters so that it stays the largest even after losing its
        // name.
        const std::size_t desc = i == 11 ? 30 : static_cast<std::size_t>(i % 3);
        r.tools.push_back({"t" + std::to_string(i), std::string(desc, 'd'), json::object()});
    }
    json body = build_openai_body(r, "m").body;
    body["tools"][11]["function"].erase("name");
    auto b = payload_breakdown(body);
    EXPECT_EQ(b.tool_count, 12u);
    EXPECT_EQ(b.total_chars, core::dump_json(body).size());
    EXPECT_EQ(b.total_tok_est, b.total_chars / 4);
    // The later system message counts towards the messages but not here. This one is 31 characters
    // long, which gives an estimate of 7 because the division by 4 drops the remainder.
    EXPECT_EQ(b.system_chars, std::string(R"({"content":"S","role":"system"})").size());
    EXPECT_EQ(b.system_tok_est, b.system_chars / 4);
    EXPECT_EQ(b.messages_chars, core::dump_json(body["messages"]).size());
    EXPECT_EQ(b.tools_chars, core::dump_json(body["tools"]).size());
    // Largest first, ties in array order, the nameless element as "?", ten entries.
    auto entry = [&](std::string n, int i) {
        return n + "=" + std::to_string(core::dump_json(body["tools"][static_cast<std::size_t>(i)]).size()) + "c";
    };
    std::string expected = entry("?", 11);
    // t10 has one description letter but a name one character longer, so it ties with t2, t5 and
    // t8, which have two letters. Then come t1, t4 and t7 with one, and t0 and t3 with none; t6
    // and t9 tie with those but fall beyond the tenth entry.
    for (int i : {2, 5, 8, 10, 1, 4, 7, 0, 3}) expected += " " + entry("t" + std::to_string(i), i);
    EXPECT_EQ(b.top_tools, expected);
    // The three messages are the system prompt and the two from the list.
    EXPECT_EQ(dump_file_name(body, b), "llm-m3-t12-" + std::to_string(b.total_chars) + "c.json");
}

TEST(OpenAIHttpError, MappingTable) {
    const std::string url = "http://h/v1/chat/completions";
    auto err = [&](long status, std::string body) { return openai_http_error(status, body, "m1", url); };
    auto body = [](std::string message, std::string code = "") {
        return json{{"error", json{{"message", message}, {"code", code}}}}.dump();
    };
    // Status 401 is decided before the text is looked at: the same kind of wording on a 500 makes
    // a rate limit further down.
    EXPECT_EQ(err(401, body("slow down, rate limit")), ProviderError::auth("slow down, rate limit"));
    // This code takes precedence over status 429, so the result is an api error and not a rate
    // limit.
    EXPECT_EQ(err(429, body("used up", "USAGE_LIMIT_EXCEEDED")),
              ProviderError::api("USAGE_LIMIT_EXCEEDED", "USAGE_LIMIT_EXCEEDED: used up", false));
    EXPECT_EQ(err(429, body("x")), ProviderError::rate_limit("x"));
    EXPECT_EQ(err(500, body("rate limit hit")), ProviderError::rate_limit("rate limit hit"));
    EXPECT_EQ(openai_http_error(429, body("slow down"), "m1", url, std::chrono::seconds(20)),
              ProviderError::rate_limit("slow down", std::chrono::seconds(20)));
    EXPECT_EQ(err(400, body("bad", "invalid_api_key")), ProviderError::auth("bad"));
    // Overflow is recognised by this wording or by the code context_length_exceeded. Similar
    // words, as in "Context window exceeded", fall through to the general api error, which adds
    // status, model and address to the message.
    EXPECT_EQ(err(400, body("This model's maximum context length is 8k")),
              ProviderError::context_overflow("This model's maximum context length is 8k"));
    EXPECT_EQ(err(400, body("x", "context_length_exceeded")), ProviderError::context_overflow("x"));
    EXPECT_EQ(err(400, body("Context window exceeded")),
              ProviderError::api("", "Context window exceeded (HTTP 400 · model: m1 · " + url + ")", false));
    // A body that is not JSON becomes the message as it stands.
    EXPECT_EQ(err(503, "<html>busy</html>"),
              ProviderError::api("", "<html>busy</html> (HTTP 503 · model: m1 · " + url + ")", true));
}

TEST(OpenAIRateLimit, Headers) {
    auto lookup = [](std::map<std::string, std::string> h) -> HeaderLookup {
        // The map is captured by value because the returned function outlives the argument it was
        // built from.
        return [h](std::string_view n) -> std::optional<std::string> {
            auto it = h.find(std::string(n));
            if (it == h.end()) return std::nullopt;
            return it->second;
        };
    };
    // A reset time or a credit amount alone does not make a result, though the reset time is
    // reported once a remaining count is there too.
    EXPECT_FALSE(openai_rate_limit(lookup({{"x-ratelimit-reset-requests", "1.5"}, {"x-budget-credits-cents", "9"}})));

    auto a = openai_rate_limit(lookup({{"x-ratelimit-remaining-requests", "42"}, {"x-ratelimit-reset-requests", "1.5"}}));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->remaining_requests, 42u);
    EXPECT_EQ(a->reset_requests, 1.5);

    // Counts are read strictly: a minus sign, a leading space or a value of 2^64, one more than 64
    // bits hold, makes the header count as absent. A leading plus is accepted.
    EXPECT_FALSE(openai_rate_limit(lookup({{"x-ratelimit-remaining-requests", "-1"}})));
    EXPECT_FALSE(openai_rate_limit(lookup({{"x-ratelimit-remaining-requests", " 42"}})));
    EXPECT_EQ(openai_rate_limit(lookup({{"x-ratelimit-remaining-requests", "+7"}}))->remaining_requests, 7u);
    EXPECT_FALSE(openai_rate_limit(lookup({{"x-ratelimit-remaining-requests", "18446744073709551616"}})));

    auto s = openai_rate_limit(lookup({{"x-ratelimit-session-limit-credits", "lots"},
                                       {"x-ratelimit-session-limit-tokens", "100"},
                                       {"x-ratelimit-weekly-limit-tokens", "700"},
                                       {"x-ratelimit-session-remaining-credits", "5"},
                                       {"x-ratelimit-remaining-tokens", "1000"},
                                       {"x-budget-active-pool", ""},
                                       {"x-ratelimit-session-reset", "in 2h"}}));
    ASSERT_TRUE(s);
    // The credits header is present but unreadable, and the tokens header with 100 does not step
    // in for it. The weekly limit has no credits header at all, so there the tokens value 700 is
    // used.
    EXPECT_FALSE(s->session_limit);
    EXPECT_EQ(s->weekly_limit, 700u);
    EXPECT_EQ(s->session_remaining, 5u);
    // The session's 5 is reported here, not the 1000 of the plain header.
    EXPECT_EQ(s->remaining_tokens, 5u);
    EXPECT_EQ(s->active_pool, "");
    EXPECT_EQ(s->session_reset, "in 2h");

    auto pool_only = openai_rate_limit(lookup({{"x-budget-active-pool", "gift"}}));
    ASSERT_TRUE(pool_only);
    EXPECT_EQ(pool_only->active_pool, "gift");
}

TEST(CutForLog, KeepsShortTextsAndCutsLongOnesOnACharacter) {
    EXPECT_EQ(cut_for_log("short"), "short");
    // The two-byte character occupies bytes 4095 and 4096, so a cut at 4096 bytes would split it.
    // The text must end before it, and the 32 spare bytes below leave room for the note that
    // follows.
    const std::string long_text = std::string(4095, 'a') + "\xC3\xA9" + std::string(100, 'b');
    const std::string cut = cut_for_log(long_text);
    EXPECT_TRUE(cut.starts_with(std::string(4095, 'a') + "… ("));
    EXPECT_LE(cut.size(), 4096u + 32u);
}

// The whole text must be a number, so durations such as 1s are refused. Infinity and NaN do get
// through, and callers have to expect them.
TEST(HeaderNumbers, FloatForms) {
    EXPECT_EQ(parse_header_f64("1e3"), 1000.0);
    EXPECT_EQ(parse_header_f64("-0.5"), -0.5);
    EXPECT_TRUE(std::isinf(*parse_header_f64("Infinity")));
    EXPECT_TRUE(std::isnan(*parse_header_f64("NaN")));
    EXPECT_FALSE(parse_header_f64("1s"));
    EXPECT_FALSE(parse_header_f64("6m0s"));
    EXPECT_FALSE(parse_header_f64(""));
    EXPECT_FALSE(parse_header_f64("e5"));
}

}  // namespace
}  // namespace orvo::ai
