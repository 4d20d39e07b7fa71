#include "core/bounded_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvo::core {
namespace {

std::vector<std::string> keys(const BoundedMap<std::string, int>& m) {
    std::vector<std::string> out;
    m.for_each([&](const std::string& k, int) { out.push_back(k); });
    return out;
}

TEST(BoundedMap, DropsTheEntryWrittenLongestAgoOnceFull) {
    BoundedMap<std::string, int> m(3);
    m.put("a", 1);
    m.put("b", 2);
    m.put("c", 3);
    ASSERT_NE(m.find("a"), nullptr);  // a read does not make "a" newer
    m.put("d", 4);
    EXPECT_EQ(m.find("a"), nullptr);
    EXPECT_EQ(keys(m), (std::vector<std::string>{"b", "c", "d"}));

    m.put("b", 20);  // written again: the newest
    m.put("e", 5);
    EXPECT_EQ(keys(m), (std::vector<std::string>{"d", "b", "e"}));
    EXPECT_EQ(*m.find("b"), 20);

    ++m.touch("d");  // touch makes it newest too, and keeps its value
    EXPECT_EQ(*m.find("d"), 5);
    EXPECT_EQ(keys(m), (std::vector<std::string>{"b", "e", "d"}));
    EXPECT_EQ(m.touch("new"), 0);  // made value-initialised, "b" dropped
    EXPECT_EQ(keys(m), (std::vector<std::string>{"e", "d", "new"}));

    m.erase("d");
    m.erase("missing");
    EXPECT_EQ(keys(m), (std::vector<std::string>{"e", "new"}));
    EXPECT_EQ(m.size(), 2u);
}

TEST(BoundedMap, HoldsAtLeastOneEntry) {
    BoundedMap<std::string, int> m(0);
    m.put("a", 1);
    m.put("b", 2);
    EXPECT_EQ(m.size(), 1u);
    EXPECT_EQ(m.capacity(), 1u);
    EXPECT_EQ(*m.find("b"), 2);
}

}  // namespace
}  // namespace orvo::core
