#include "core/bounded_map.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>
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

// The order refers to the keys held in the map's nodes: a moved map keeps
// its order and evicts by it; a copy, which would refer to the original's
// nodes, cannot be made.
TEST(BoundedMap, AMovedMapKeepsItsOrder) {
    static_assert(!std::is_copy_constructible_v<BoundedMap<std::string, int>>);
    static_assert(!std::is_copy_assignable_v<BoundedMap<std::string, int>>);
    BoundedMap<std::string, int> m(3);
    m.put("a key longer than the small string buffer", 1);
    m.put("b", 2);
    m.put("c", 3);
    BoundedMap<std::string, int> moved(std::move(m));
    moved.put("a key longer than the small string buffer", 10);
    moved.put("d", 4);  // "b" is now the oldest
    EXPECT_EQ(keys(moved), (std::vector<std::string>{"c", "a key longer than the small string buffer", "d"}));

    BoundedMap<std::string, int> assigned(1);
    assigned = std::move(moved);
    assigned.put("e", 5);
    EXPECT_EQ(keys(assigned), (std::vector<std::string>{"a key longer than the small string buffer", "d", "e"}));
    EXPECT_EQ(*assigned.find("a key longer than the small string buffer"), 10);
    EXPECT_EQ(assigned.capacity(), 3u);
}

}  // namespace
}  // namespace orvo::core
