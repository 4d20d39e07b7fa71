#include "agent/goals/goal_tracker.h"

#include <gtest/gtest.h>

namespace orvo::agent::goals {
namespace {

TEST(GoalTracker, RecordsTheUsersPromptAndCountsContinuations) {
    GoalTracker t;
    EXPECT_TRUE(t.continuation_allowed("k"));
    EXPECT_FALSE(t.last_user_message("k"));
    t.record_user_message("k", std::string(5000, 'a'));
    EXPECT_EQ(t.last_user_message("k")->size(), 4000u);
    // Bytes 3998 to 4000 form one character: it is left out whole.
    t.record_user_message("k", std::string(3998, 'a') + "\xE2\x82\xAC" + "tail");
    EXPECT_EQ(t.last_user_message("k")->size(), 3998u);
    t.record_user_message("k", std::string(4000, 'b'));
    EXPECT_EQ(t.last_user_message("k")->size(), 4000u);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(t.take_continuation("k")) << i;
    EXPECT_FALSE(t.take_continuation("k"));
    EXPECT_FALSE(t.continuation_allowed("k"));
    // A continuation prompt changes nothing; a real one starts over.
    t.record_user_message("k", "  " + std::string(continuation_prefix) + " finish it");
    EXPECT_FALSE(t.continuation_allowed("k"));
    EXPECT_EQ(*t.last_user_message("k"), std::string(4000, 'b'));
    t.record_user_message("k", "Continue \xE2\x80\x94 your");  // only a beginning of the prefix
    EXPECT_TRUE(t.continuation_allowed("k"));
    t.record_user_message("k", "");
    EXPECT_EQ(*t.last_user_message("k"), "");
    EXPECT_EQ(continuation_prefix.size(), 79u);
}

// A long-lived process sees sessions come and go: it keeps the most recent
// ones, and one it forgot reads like a session that never had a prompt.
TEST(GoalTracker, KeepsOnlyTheSessionsRecordedMostRecently) {
    GoalTracker t;
    t.record_user_message("first", "hello");
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(t.take_continuation("first"));
    EXPECT_FALSE(t.continuation_allowed("first"));
    for (std::size_t i = 0; i < max_tracked_sessions - 1; ++i) t.record_user_message("s" + std::to_string(i), "p");
    EXPECT_EQ(*t.last_user_message("first"), "hello");  // still within the bound
    t.record_user_message("one-more", "p");
    EXPECT_FALSE(t.last_user_message("first"));
    EXPECT_TRUE(t.continuation_allowed("first"));
    EXPECT_EQ(*t.last_user_message("s0"), "p");
    EXPECT_EQ(*t.last_user_message("one-more"), "p");
}

}  // namespace
}  // namespace orvo::agent::goals
