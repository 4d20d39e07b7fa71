#include "core/handle_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvo::core {
namespace {

std::vector<std::string> g_gone;

struct Named {
    explicit Named(std::string n) : name(std::move(n)) {}
    ~Named() { g_gone.push_back(name); }
    std::string name;
};
struct First : Named {
    using Named::Named;
};
struct Second : Named {
    using Named::Named;
};
struct Third : Named {
    using Named::Named;
};
struct Unput;

class HandleSetTest : public ::testing::Test {
protected:
    void SetUp() override { g_gone.clear(); }
};

TEST_F(HandleSetTest, EachTypeHasItsOwnSlotAndAbsentOnesAreNull) {
    HandleSet set;
    EXPECT_EQ(set.get<First>(), nullptr);
    EXPECT_EQ(set.get<Unput>(), nullptr);  // a declared type is enough to ask
    auto* one = set.put(std::make_unique<First>("one"));
    auto shared = std::make_shared<Second>("two");
    set.put(shared);
    ASSERT_EQ(set.get<First>(), one);
    EXPECT_EQ(set.get<First>()->name, "one");
    EXPECT_EQ(set.get<Second>(), shared.get());
    EXPECT_EQ(set.shared<Second>(), shared);
    EXPECT_FALSE(set.contains<Third>());
    EXPECT_EQ(set.size(), 2u);
    // An empty handle leaves the slot empty.
    set.put(std::unique_ptr<Third>());
    EXPECT_FALSE(set.contains<Third>());
}

TEST_F(HandleSetTest, HandlesGoInTheReverseOrderTheyWerePut) {
    {
        HandleSet set;
        set.put(std::make_unique<First>("first"));
        set.put(std::make_unique<Second>("second"));
        set.put(std::make_unique<Third>("third"));
        EXPECT_TRUE(g_gone.empty());
    }
    EXPECT_EQ(g_gone, (std::vector<std::string>{"third", "second", "first"}));
}

TEST_F(HandleSetTest, PuttingATypeAgainReleasesTheOldHandleAndMovesToTheEnd) {
    HandleSet set;
    set.put(std::make_unique<First>("old first"));
    set.put(std::make_unique<Second>("second"));
    set.put(std::make_unique<First>("new first"));
    EXPECT_EQ(g_gone, (std::vector<std::string>{"old first"}));
    EXPECT_EQ(set.get<First>()->name, "new first");
    set.reset<Second>();
    EXPECT_EQ(g_gone, (std::vector<std::string>{"old first", "second"}));
    EXPECT_EQ(set.get<Second>(), nullptr);
    set.clear();
    EXPECT_EQ(g_gone, (std::vector<std::string>{"old first", "second", "new first"}));
    EXPECT_EQ(set.size(), 0u);
}

TEST_F(HandleSetTest, AMovedSetKeepsItsHandlesAndTheirOrder) {
    HandleSet target;
    target.put(std::make_unique<Third>("replaced"));
    {
        HandleSet source;
        source.put(std::make_unique<First>("a"));
        source.put(std::make_unique<Second>("b"));
        target = std::move(source);
        EXPECT_EQ(g_gone, (std::vector<std::string>{"replaced"}));
        EXPECT_EQ(source.size(), 0u);  // NOLINT(bugprone-use-after-move): moved-from is empty
    }
    EXPECT_EQ(g_gone.size(), 1u);
    HandleSet moved(std::move(target));
    ASSERT_NE(moved.get<First>(), nullptr);
    moved.clear();
    EXPECT_EQ(g_gone, (std::vector<std::string>{"replaced", "b", "a"}));
}

// A handle that outlives the set through a shared pointer taken from it.
TEST_F(HandleSetTest, ASharedHandleOutlivesTheSet) {
    std::shared_ptr<First> kept;
    {
        HandleSet set;
        set.put(std::make_unique<First>("kept"));
        kept = set.shared<First>();
    }
    EXPECT_TRUE(g_gone.empty());
    kept.reset();
    EXPECT_EQ(g_gone, (std::vector<std::string>{"kept"}));
}

}  // namespace
}  // namespace orvo::core
