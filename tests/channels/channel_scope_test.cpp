// Which messages an agent answers, the thread a message names, and the
// bound of the participating threads.
#include "agent/agent_worker/channel_scope.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvo::agent {
namespace {

// Each row goes through the same function with the same recorded threads, so two rows that differ
// in one field show what that field decides.
TEST(ChannelScope, RespondScopeTable) {
    ParticipatingThreads threads;
    // C1/t1 is the one participating thread here, so the t1 and t2 rows below differ only in
    // whether the pair is known.
    threads.record("C1", "t1");
    struct Case {
        const char* message;
        bool answered;
    };
    // A mention of the bot wins even beside a mention of others, while a mention of others alone
    // silences a participating thread. The type is matched by exact case, so "IM" is not "im". A
    // mentions_bot that is the string "true" counts as not reported, so that row is answered like
    // the first one.
    const Case cases[] = {
        {R"({"text":"x"})", true},  // the plugin reports neither: all answered
        {R"({"text":"x","channel_type":"im","mentions_bot":false})", true},
        {R"({"text":"x","channel_type":"dm","mentions_bot":false})", true},
        {R"({"text":"x","channel_type":"IM","mentions_bot":false})", false},
        {R"({"text":"x","channel_type":"channel","mentions_bot":true,"mentions_other":true})", true},
        {R"({"text":"x","mentions_bot":false,"channel":"C1","thread_ts":"t2"})", false},
        {R"({"text":"x","mentions_bot":false,"channel":"C1","thread_ts":"t1"})", true},
        {R"({"text":"x","mentions_bot":false,"channel":"C1","thread_ts":"t1","mentions_other":true})", false},
        {R"({"text":"x","mentions_bot":"true"})", true},
        {R"({"text":"x","channel_type":"channel"})", false},
        {R"({"text":"x","channel_type":"channel","channel":"C1","thread_ts":"t1"})", true},
        {R"({"text":"x","channel_type":"channel","channel":1,"thread_ts":"t1"})", false},
        {R"({"text":"x","channel":1})", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(in_respond_scope(nlohmann::json::parse(c.message), threads), c.answered) << c.message;
}

TEST(ChannelScope, ThreadKeyFallsBackToTheMessagesOwnId) {
    using P = std::pair<std::string, std::string>;
    // An empty thread_ts is still a string and is used as it stands; only one of another type,
    // such as 5, falls back to ts.
    EXPECT_EQ(thread_key(nlohmann::json::parse(R"({"channel":"C","thread_ts":"","ts":"2"})")), P("C", ""));
    EXPECT_EQ(thread_key(nlohmann::json::parse(R"({"channel":"C","thread_ts":5,"ts":"2"})")), P("C", "2"));
    // Without a string for both parts there is no key at all, not a half-filled one.
    EXPECT_EQ(thread_key(nlohmann::json::parse(R"({"channel":"C","ts":2})")), std::nullopt);
    EXPECT_EQ(thread_key(nlohmann::json::parse(R"({"channel":1,"ts":"2"})")), std::nullopt);
}

TEST(ChannelScope, FullSetStartsOverWithThePairBeingRecorded) {
    ParticipatingThreads threads;
    // Fills the set exactly to its limit with "0" up to kLimit - 1; reaching the limit clears
    // nothing yet.
    for (std::size_t i = 0; i < ParticipatingThreads::kLimit; ++i) threads.record("C", std::to_string(i));
    EXPECT_EQ(threads.size(), ParticipatingThreads::kLimit);
    threads.record("C", "0");  // already there: still starts over
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_TRUE(threads.contains("C", "0"));
}

}  // namespace
}  // namespace orvo::agent
