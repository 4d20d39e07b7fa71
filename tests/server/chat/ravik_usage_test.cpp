#include "server/chat/ravik_usage.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvo::server::test {
namespace {

using nlohmann::json;

struct WindowCase {
    std::uint64_t limit;
    std::uint64_t remaining;
    std::uint64_t used;
    std::uint64_t percent;
};

class RavikWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(RavikWindow, UsedAndPercent) {
    const auto& c = GetParam();
    RavikUsage u;
    u.session_limit = c.limit;
    u.session_remaining = c.remaining;
    u.weekly_limit = c.limit;
    u.weekly_remaining = c.remaining;
    auto j = ravik_usage_to_json(u);
    for (const char* w : {"session", "weekly"}) {
        EXPECT_EQ(j[w]["usedCredits"], c.used) << w << " " << c.limit << "/" << c.remaining;
        EXPECT_EQ(j[w]["percentUsed"], c.percent) << w << " " << c.limit << "/" << c.remaining;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RavikWindow,
                         ::testing::Values(WindowCase{1000, 250, 750, 75}, WindowCase{3, 2, 1, 33},
                                           WindowCase{8, 7, 1, 13}, WindowCase{0, 0, 0, 0},
                                           WindowCase{100, 150, 0, 0}, WindowCase{200, 1, 199, 100}));

TEST(RavikUsageJson, TheWholeObject) {
    RavikUsage u{1000, 250, "2026-12-29T05:00:00Z", 5000, 5000, "", 3, 0, 1250, "", "2026-12-29T04:00:00Z"};
    EXPECT_EQ(ravik_usage_to_json(u).dump(),
              R"({"budget":{"activePool":null,"creditsCents":1250,"freeAvailable":3,"giftAvailable":0},)"
              R"("session":{"limitCredits":1000,"percentUsed":75,"remainingCredits":250,)"
              R"("resetAt":"2026-12-29T05:00:00Z","usedCredits":750},"updatedAt":"2026-12-29T04:00:00Z",)"
              R"("weekly":{"limitCredits":5000,"percentUsed":0,"remainingCredits":5000,"resetAt":null,"usedCredits":0}})");
}

}  // namespace
}  // namespace orvo::server::test
