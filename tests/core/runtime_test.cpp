#include <gtest/gtest.h>

#include "core/runtime.h"

using namespace std::chrono_literals;
namespace core = orvo::core;

TEST(Runtime, SpawnGivesResult) {
    auto h = core::spawn([] { return 41 + 1; });
    EXPECT_EQ(h.join(), 42);
}
