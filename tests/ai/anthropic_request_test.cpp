/*
 * Checks how a chat request becomes the JSON body for the Anthropic messages service, and how that
 * service's error replies and rate-limit headers are read back. Tests build a history with the
 * shared helpers, pass it to build_anthropic_body and compare either the raw text or the parsed
 * JSON. The raw text is used where field order matters, as parsing does not keep it. Much of the
 * rest concerns rules that reach across messages: calls paired with results, a shared budget of
 * four cache markers, and thinking blocks kept for the tool turn still going on.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai/image_data.h"
#include "ai/providers/anthropic_request.h"
#include "provider_test_util.h"

namespace orvo::ai {
namespace {

using nlohmann::json;
using test::assistant_calls;
using test::msg;
using test::tool_results;

// Parsing sorts the object keys, so the dump() texts expected below are in alphabetical order and
// not in the order sent. The model name passed here is the fallback for requests that set none.
json body(const ChatRequest& r) { return json::parse(build_anthropic_body(r, "claude-default").body); }

TEST(AnthropicBody, MinimalRequestInDeclarationOrder) {
    ChatRequest r;
    r.messages = {msg("user", "hi")};
    // Compared as text because the order of the fields is part of the check. With no limit in the
    // request, max_tokens comes out as 8192.
    EXPECT_EQ(build_anthropic_body(r, "claude-default").body,
              R"({"model":"claude-default","max_tokens":8192,"messages":[{"role":"user","content":"hi"}],"stream":true})");
}

TEST(AnthropicBody, FullHistoryText) {
    ChatRequest r;
    r.model = "claude-x";
    r.max_tokens = 2000;
    r.system = "SYS";
    r.tool_choice = ToolChoice::named("f");
    // The schemas are tidied on the way out: the 3 in "required" is dropped as it is not a string,
    // "$schema" is removed, and the second tool's schema gains the missing "type":"object".
    r.tools = {{"f", "", json{{"type", "object"}, {"required", {"a", 3}}, {"$schema", "x"}}},
               {"g", "does g", json{{"properties", {{"a", {{"type", "string"}}}}}}}};
    // Calls and results must pair up. Call t9 has no result and result zz has no call, so both are
    // left out of the body, and t1 stays with its answer. The system message moves behind "SYS"
    // after a blank line.
    r.messages = {
        msg("system", "extra"),
        msg("user", "go"),
        assistant_calls("", R"([{"id":"t1","name":"f","input":"raw"},{"id":"t9","name":"f","input":{}}])"),
        tool_results(R"([{"tool_call_id":"t1","content":"done","is_error":true},{"tool_call_id":"zz","content":"x"}])"),
        msg("user", "thanks"),
    };
    EXPECT_EQ(build_anthropic_body(r, "d").body,
              R"({"model":"claude-x","max_tokens":2000,"messages":[)"
              R"({"role":"user","content":"go"},)"
              R"({"role":"assistant","content":[{"type":"tool_use","id":"t1","name":"f","input":"raw"}]},)"
              R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"done","is_error":true,"cache_control":{"type":"ephemeral"}}]},)"
              R"({"role":"user","content":"thanks"}],)"
              R"("system":[{"text":"SYS\n\nextra","type":"text","cache_control":{"type":"ephemeral"}}],)"
              R"("tools":[{"name":"f","description":"","input_schema":{"type":"object","required":["a"]}},)"
              R"({"name":"g","description":"does g","input_schema":{"type":"object","properties":{"a":{"type":"string"}}},"cache_control":{"type":"ephemeral"}}],)"
              R"("tool_choice":{"name":"f","type":"tool"},"stream":true})");
}

// The service takes the results of one assistant message's calls only
// together, in order, in the single user message after it; the history
// stores one tool message per result.
TEST(AnthropicBody, ResultsOfOneTurnsCallsGoInOneUserMessage) {
    ChatRequest r;
    r.messages = {
        msg("user", "go"),
        assistant_calls("three at once", R"([{"id":"a","name":"f","input":{}},{"id":"b","name":"f","input":{}},)"
                                          R"({"id":"c","name":"f","input":{}}])"),
        tool_results(R"([{"tool_call_id":"a","content":"ra"}])"),
        tool_results(R"([{"tool_call_id":"b","content":"rb","is_error":true}])"),
        msg("system", "folded into the system text"),
        tool_results(R"([{"tool_call_id":"c","content":"rc"}])"),
        assistant_calls("", R"([{"id":"d","name":"f","input":{}}])"),
        tool_results(R"([{"tool_call_id":"d","content":"rd"}])"),
    };
    // Five messages come from eight in the history: the results of a, b and c join into one, and
    // the system message between them does not split the group.
    const json b = body(r);
    std::vector<std::string> shape;
    // Reduces a message to its role and block types, with the call id for results. Content sent as
    // a plain string has no blocks, so just the role and colon remain.
    for (const auto& m : b["messages"]) {
        std::string line = m["role"].get<std::string>() + ":";
        if (!m["content"].is_array()) {
            shape.push_back(line);
            continue;
        }
        for (const auto& block : m["content"]) {
            line += " " + block["type"].get<std::string>();
            if (block.contains("tool_use_id")) line += "(" + block["tool_use_id"].get<std::string>() + ")";
        }
        shape.push_back(line);
    }
    EXPECT_EQ(shape, (std::vector<std::string>{"user:", "assistant: text tool_use tool_use tool_use",
                                               "user: tool_result(a) tool_result(b) tool_result(c)",
                                               "assistant: tool_use", "user: tool_result(d)"}));
    // The error flag stays with the result of b after the merge and does not spread to the whole
    // message.
    EXPECT_EQ(b["messages"][2]["content"][1]["is_error"], true);
}

TEST(AnthropicBody, ImagesAndToolResultImages) {
    ChatRequest r;
    Message u = msg("user", "");
    u.images = std::vector<ImageContent>{{"image/png", "AAA"}};
    // The data URL is taken apart: "image/jpeg" becomes the media type and "QQ==" the data. The
    // second result names a file path instead.
    r.messages = {u, assistant_calls("", R"([{"id":"a","name":"s","input":{}},{"id":"b","name":"s","input":{}}])"),
                  tool_results(R"([{"tool_call_id":"a","content":"shot","image_url":"data:image/jpeg;base64,QQ=="},)"
                               R"({"tool_call_id":"b","content":"file","image_url":"/etc/passwd"}])")};
    json b = body(r);
    // The empty text adds no block of its own, so the image is the sole content.
    EXPECT_EQ(b["messages"][0]["content"].size(), 1u);
    EXPECT_EQ(b["messages"][0]["content"][0]["type"], "image");
    EXPECT_EQ(b["messages"][0]["content"][0]["source"].dump(), R"({"data":"AAA","media_type":"image/png","type":"base64"})");
    const json& results = b["messages"][2]["content"];
    EXPECT_EQ(results[0]["content"].dump(),
              R"([{"text":"shot","type":"text"},{"source":{"data":"QQ==","media_type":"image/jpeg","type":"base64"},"type":"image"}])");
    // With no usable image the content falls back to a plain string.
    EXPECT_EQ(results[1]["content"], "file");  // a path outside our folders is never read
    // The flag is left out when the stored result does not have one, rather than sent as false.
    EXPECT_FALSE(results[1].contains("is_error"));
}

TEST(AnthropicBody, SystemBlocksAndCacheMarkers) {
    // Thirty characters: ten digits and twenty letters, so the offsets below can be checked by
    // eye.
    const std::string sys = "0123456789abcdefghijklmnopqrst";
    // Returns the text of the system blocks, with "*" after those that carry a cache marker.
    auto systems = [&](std::vector<std::size_t> bp, std::string stat) {
        ChatRequest r;
        r.system = sys;
        r.cache_breakpoints = std::move(bp);
        r.static_system = std::move(stat);
        std::vector<std::string> out;
        const json all = body(r);
        if (!all.contains("system")) return out;
        for (const auto& b : all["system"]) out.push_back(b["text"].get<std::string>() + (b.contains("cache_control") ? "*" : ""));
        return out;
    };
    // The cut at 10 is used; 5 lies before it and 40 is past the end, so both are skipped. Both
    // pieces get a marker.
    EXPECT_EQ(systems({10, 5, 40}, ""), (std::vector<std::string>{"0123456789*", "abcdefghijklmnopqrst*"}));
    // A cut at 0 splits nothing, and the text goes out whole and without a marker.
    EXPECT_EQ(systems({0}, ""), (std::vector<std::string>{sys}));
    // A static part that begins the system text is cut off and marked, here its first 12
    // characters; the changing rest is not marked.
    EXPECT_EQ(systems({}, "0123456789ab"), (std::vector<std::string>{"0123456789ab*", "cdefghijklmnopqrst"}));
    // "nope" is not how the system text begins, so there is no split and the whole text is marked.
    EXPECT_EQ(systems({}, "nope"), (std::vector<std::string>{sys + "*"}));
    // Never more than four markers, however many breakpoints.
    EXPECT_EQ(systems({2, 4, 6, 8, 10, 12}, ""),
              (std::vector<std::string>{"01*", "23*", "45*", "67*", "89", "ab", "cdefghijklmnopqrst"}));
}

TEST(AnthropicBody, MarkerBudgetCountsSystemAndLastTool) {
    ChatRequest r;
    r.system = "S";
    r.tools = {{"f", "", json::object()}};
    r.messages = {msg("user", "a"), assistant_calls("x", "[]"), msg("user", "b"), assistant_calls("y", "[]"), msg("user", "c")};
    auto out = build_anthropic_body(r, "d");
    json b = json::parse(out.body);
    // The system text, the last tool and one assistant message make three; the fourth place was
    // spent on the plain text message, which has no block to mark.
    EXPECT_EQ(out.cache_markers, 3u);
    // Two places left: the newest (plain text) uses one up, the assistant
    // before it gets the marker.
    EXPECT_TRUE(b["messages"][3]["content"][0].contains("cache_control"));
    EXPECT_FALSE(b["messages"][1]["content"][0].contains("cache_control"));

    ChatRequest many;
    many.system = "0123456789";
    // Four cuts in ten characters leave five pieces, and the first four use up the whole budget.
    // Nothing is left for the tool or the assistant message.
    many.cache_breakpoints = {2, 4, 6, 8};
    many.tools = {{"f", "", json::object()}};
    many.messages = {assistant_calls("x", "[]")};
    auto o2 = build_anthropic_body(many, "d");
    json b2 = json::parse(o2.body);
    EXPECT_EQ(o2.cache_markers, 4u);
    EXPECT_FALSE(b2["tools"][0].contains("cache_control"));
    EXPECT_FALSE(b2["messages"][0]["content"][0].contains("cache_control"));
}

TEST(AnthropicBody, ThinkingBudgetStaysBelowMaxTokens) {
    struct Case {
        std::int32_t requested;
        std::int32_t max_tokens;
        std::int32_t budget;
    };
    // Above 10000 the budget is a flat 10000, and from there down it is half the limit but at
    // least 1024: 4096 gives 2048, while 1500 would give 750 and is raised to 1024. A limit of
    // 1000 leaves no room for that minimum, so the limit itself becomes 2048. Zero stands for no
    // limit set and gives 16384.
    for (const Case c : {Case{0, 16384, 10000}, Case{20000, 20000, 10000}, Case{10001, 10001, 10000},
                         Case{10000, 10000, 5000}, Case{4096, 4096, 2048}, Case{1500, 1500, 1024}, Case{1000, 2048, 1024}}) {
        ChatRequest r;
        r.enable_thinking = true;
        r.max_tokens = c.requested;
        r.messages = {msg("user", "q")};
        json b = body(r);
        SCOPED_TRACE(c.requested);
        EXPECT_EQ(b["max_tokens"], c.max_tokens);
        EXPECT_EQ(b["thinking"].dump(), R"({"budget_tokens":)" + std::to_string(c.budget) + R"(,"type":"enabled"})");
        // Compares the table's own numbers; with the two checks above, this holds for the body
        // too.
        EXPECT_LT(c.budget, c.max_tokens);
    }
    ChatRequest plain;
    plain.messages = {msg("user", "q")};
    EXPECT_FALSE(body(plain).contains("thinking"));
}

TEST(AnthropicBody, ThinkingBlocksGoBackWhileAToolTurnContinues) {
    // This call belongs to a turn that the later user message "q" closes, so its thinking is
    // expected to be dropped.
    Message earlier = assistant_calls("", R"([{"id":"old","name":"f","input":{}}])");
    earlier.thinking_blocks = std::vector<ThinkingBlock>{{"old thought", "OLDSIG", ""}};
    Message call = assistant_calls("let me look", R"([{"id":"t1","name":"f","input":{}}])");
    // The second block has neither text nor signature, just redacted data, and must return under
    // its own block type.
    call.thinking_blocks = std::vector<ThinkingBlock>{{"I should call f", "SIG1", ""}, {"", "", "REDACTED"}};
    ChatRequest r;
    r.enable_thinking = true;
    r.messages = {msg("user", "q0"), earlier, tool_results(R"([{"tool_call_id":"old","content":"r0"}])"),
                  msg("user", "q"), call, tool_results(R"([{"tool_call_id":"t1","content":"r"}])")};
    json b = body(r);
    EXPECT_TRUE(b.contains("thinking"));
    // Index 4 is the call still being worked on. Thinking blocks come first and in their stored
    // order, then the text, then the tool call.
    const json& content = b["messages"][4]["content"];
    ASSERT_EQ(content.size(), 4u);
    EXPECT_EQ(content[0].dump(), R"({"signature":"SIG1","thinking":"I should call f","type":"thinking"})");
    EXPECT_EQ(content[1].dump(), R"({"data":"REDACTED","type":"redacted_thinking"})");
    EXPECT_EQ(content[2]["type"], "text");
    EXPECT_EQ(content[3]["type"], "tool_use");
    // Turns before the newest user message go without their thinking.
    EXPECT_EQ(b["messages"][1]["content"][0]["type"], "tool_use");

    // Without its signed thinking the continuing tool turn goes without
    // thinking rather than being refused.
    r.messages[4].thinking_blocks.reset();
    // The request still asks for thinking, so the builder itself turns it off. The empty
    // thinking_budget in the result reports this without the body having to be parsed.
    auto o = build_anthropic_body(r, "d");
    EXPECT_FALSE(json::parse(o.body).contains("thinking"));
    EXPECT_FALSE(o.thinking_budget);
}

TEST(AnthropicHttpError, MappingTable) {
    // The status goes before the wording: a 429 that speaks of an exceeded context is still a rate
    // limit.
    EXPECT_EQ(anthropic_http_error(429, "the context was exceeded"), ProviderError::rate_limit("the context was exceeded"));
    EXPECT_EQ(anthropic_http_error(401, "bad key"), ProviderError::auth("bad key"));
    EXPECT_EQ(anthropic_http_error(400, R"({"error":{"message":"context window exceeded"}})"),
              ProviderError::context_overflow("context window exceeded"));
    EXPECT_EQ(anthropic_http_error(400, R"({"type":"error","error":{"type":"invalid_request_error","message":"prompt is too long: 210000 tokens > 200000 maximum"}})"),
              ProviderError::context_overflow("prompt is too long: 210000 tokens > 200000 maximum"));
    // The message is taken out of the JSON error, and the wait passed in is carried into the
    // result.
    EXPECT_EQ(anthropic_http_error(429, R"({"type":"error","error":{"message":"slow"}})", std::chrono::seconds(7)),
              ProviderError::rate_limit("slow", std::chrono::seconds(7)));
    // Close to the overflow wording above, but as bare text and with a capital letter, this stays
    // a general API error with the body as its message.
    EXPECT_EQ(anthropic_http_error(400, "Context window exceeded"), ProviderError::api("400", "Context window exceeded", false));
    // For 529 the last argument is true, where the 400 above has false.
    EXPECT_EQ(anthropic_http_error(529, "overloaded"), ProviderError::api("529", "overloaded", true));
}

TEST(AnthropicRateLimit, Headers) {
    auto lookup = [](std::map<std::string, std::string> h) -> HeaderLookup {
        // The map is captured by value because the returned function outlives this call.
        return [h](std::string_view n) -> std::optional<std::string> {
            auto it = h.find(std::string(n));
            if (it == h.end()) return std::nullopt;
            return it->second;
        };
    };
    // A reset time alone is not enough to produce a result.
    EXPECT_FALSE(anthropic_rate_limit(lookup({{"anthropic-ratelimit-requests-reset", "2.5"}})));
    // "+900" is read as 900, while "x" leaves just its own field empty and does not spoil the
    // others.
    auto info = anthropic_rate_limit(lookup({{"anthropic-ratelimit-tokens-remaining", "+900"},
                                             {"anthropic-ratelimit-requests-remaining", "x"},
                                             {"anthropic-ratelimit-requests-reset", "2.5"}}));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->remaining_tokens, 900u);
    EXPECT_FALSE(info->remaining_requests);
    EXPECT_EQ(info->reset_requests, 2.5);
}

}  // namespace
}  // namespace orvo::ai
