// Review counters: every tenth counted run of a session is due; a reset
// starts the count afresh once the table exists.
#include <gtest/gtest.h>

#include "agent/review/review_counters.h"

namespace orvo::agent {
namespace {

TEST(ReviewCounters, EveryTenthRunIsDue) {
    ReviewCounters c;
    c.reset("s");  // before any run has counted: nothing
    EXPECT_EQ(c.count("s"), std::nullopt);
    for (int i = 0; i < 9; ++i) EXPECT_FALSE(c.count_run("s")) << i;
    EXPECT_EQ(c.count("s"), 9u);
    EXPECT_TRUE(c.count_run("s"));
    EXPECT_EQ(c.count("s"), 0u);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(c.count_run("s"));
    c.reset("s");
    for (int i = 0; i < 9; ++i) EXPECT_FALSE(c.count_run("s")) << i;
    EXPECT_TRUE(c.count_run("s"));
    // Once the table exists, a session that never ran is added at 0.
    c.reset("never-ran");
    EXPECT_EQ(c.count("never-ran"), 0u);
    EXPECT_FALSE(c.count_run("other"));
    EXPECT_EQ(c.count("other"), 1u);
}

}  // namespace
}  // namespace orvo::agent
