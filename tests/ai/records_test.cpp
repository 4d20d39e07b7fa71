#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai/provider.h"
#include "ai/provider_error.h"
#include "core/json_record.h"

namespace orvo::ai {
namespace {

TEST(MessageJson, ReadsDefaultsAndRefusesMissingOrRepeatedMembers) {
    auto m = core::read_json<Message>(R"({"role":"user"})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->content, "");
    EXPECT_FALSE(m->tool_calls);
    EXPECT_FALSE(m->images);

    auto nulls = core::read_json<Message>(R"({"role":"tool","tool_calls":null,"tool_results":null,"images":null,"x":1})");
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->tool_calls);
    EXPECT_FALSE(nulls->tool_results);

    auto no_role = core::read_json<Message>(R"({"content":"hi"})");
    ASSERT_FALSE(no_role);
    EXPECT_EQ(no_role.error().message, "missing field `role`");

    auto twice = core::read_json<Message>(R"({"role":"user","content":"a","content":"b"})");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().message, "duplicate field `content`");
}

TEST(MessageJson, WritesOnlyPresentMembersInOrder) {
    Message plain{"user", "hi", {}, {}, {}, {}};
    EXPECT_EQ(core::write_json(plain), R"({"role":"user","content":"hi"})");

    Message full{"assistant", "", nlohmann::json::array(), nlohmann::json::array(),
                 std::vector<ImageContent>{{"image/png", "AAAA"}}, {}};
    EXPECT_EQ(core::write_json(full),
              R"({"role":"assistant","content":"","tool_calls":[],"tool_results":[],"images":[{"media_type":"image/png","data":"AAAA"}]})");
    auto back = core::read_json<Message>(core::write_json(full));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->images->at(0).data, "AAAA");
}

TEST(SessionRecords, ReadRules) {
    auto r = read_tool_results(nlohmann::json::parse(R"([{"tool_call_id":"a","content":"x","image_url":null}])"));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->at(0).is_error);
    EXPECT_FALSE(r->at(0).image_url);

    auto no_input = core::read_json<SessionToolCall>(R"({"id":"a","name":"f"})");
    ASSERT_FALSE(no_input);
    EXPECT_EQ(no_input.error().message, "missing field `input`");

    // One incomplete entry spoils the whole list.
    EXPECT_FALSE(read_tool_calls(nlohmann::json::parse(R"([{"id":"a","name":"f","input":{}},{"id":"b"}])")));
    EXPECT_FALSE(read_tool_results(nlohmann::json::parse(R"([{"tool_call_id":"a","content":1}])")));
    EXPECT_FALSE(read_tool_results(nlohmann::json::parse(R"([{"tool_call_id":"a","content":"x","is_error":"yes"}])")));
}

TEST(StreamEventKinds, NumberedInDeclarationOrder) {
    EXPECT_EQ(static_cast<int>(StreamEventKind::Text), 0);
    EXPECT_EQ(static_cast<int>(StreamEventKind::RateLimit), 7);
    EXPECT_EQ(static_cast<int>(StreamEventKind::ToolResult), 2);
    EXPECT_EQ(to_string(StreamEventKind::ToolResult), "ToolResult");
    EXPECT_EQ(to_string(StreamEventKind::RateLimit), "RateLimit");
}

TEST(ProviderErrorText, Displays) {
    EXPECT_EQ(ProviderError::api("c", "boom", true).to_string(), "boom");
    EXPECT_EQ(ProviderError::context_overflow().to_string(), "context overflow");
    EXPECT_EQ(ProviderError::rate_limit().to_string(), "rate limit exceeded");
    EXPECT_EQ(ProviderError::auth("bad key").to_string(), "authentication error: bad key");
    EXPECT_EQ(ProviderError::request("x").to_string(), "request error: x");
    EXPECT_EQ(ProviderError::stream("y").to_string(), "stream error: y");
}

struct ClassifyCase {
    ProviderError error;
    bool retryable;
    std::string_view kind;
};

TEST(ProviderErrorClassifiers, Table) {
    const ClassifyCase cases[] = {
        {ProviderError::rate_limit(), false, "rate_limit"},
        {ProviderError::context_overflow(), false, "context_overflow"},
        {ProviderError::auth("timeout"), false, "auth"},
        {ProviderError::api("", "request timeout", true), false, "timeout"},
        {ProviderError::stream("Connection RESET by peer"), true, "other"},
        {ProviderError::stream("bro\xE2\x84\xAA" "en pipe"), true, "other"},  // Kelvin sign lower-cases to k
        {ProviderError::request("operation timed out"), false, "timeout"},
        {ProviderError::request("Timeout was reached"), true, "timeout"},
        {ProviderError::stream("HTTP 429 from upstream"), false, "rate_limit"},
        {ProviderError::api("authentication_error", "", false), false, "auth"},
        {ProviderError::api("", "upstream failed", true), false, "other"},
        {ProviderError::stream("upstream failed"), false, "provider"},
        {ProviderError::stream("stream truncated before completion (unexpected EOF before message_stop)"), true, "other"},
        {ProviderError::stream("Quota exhausted"), false, "billing"},
        {ProviderError::api("", "invalid API key", false), false, "auth"},
        {ProviderError::stream("geoffrey"), true, "other"},  // "eof" inside a word
        {ProviderError::stream(""), false, "other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.to_string());
        EXPECT_EQ(is_retryable_stream_error(c.error), c.retryable);
        EXPECT_EQ(classify_provider_error(c.error), c.kind);
    }
}

}  // namespace
}  // namespace orvo::ai
