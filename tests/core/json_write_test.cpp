// Writing JSON values: the depth bound that guards the recursive writer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json_write.h"

namespace orvo::core {
namespace {

using nlohmann::json;

TEST(JsonDepthWithin, CountsLevelsWithoutRecursion) {
    json deep = 1;
    for (int i = 0; i < 1'000'000; ++i) deep = json::array({std::move(deep)});
    EXPECT_FALSE(json_depth_within(deep, 128));
    json mixed = {{"a", json::array({1, json::object({{"b", json::array()}})})}, {"c", 2}};  // 4 levels
    EXPECT_TRUE(json_depth_within(mixed, 4));
    EXPECT_FALSE(json_depth_within(mixed, 3));
    EXPECT_TRUE(json_depth_within(json("text"), 0));
    EXPECT_TRUE(json_depth_within(json::object(), 1));
    EXPECT_FALSE(json_depth_within(json::object(), 0));
}

}  // namespace
}  // namespace orvo::core
