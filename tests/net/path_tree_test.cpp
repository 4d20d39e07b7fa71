// The shared segment tree: one leaf per shape whatever the capture names,
// literal before capture before catch-all with backtracking, and the empty
// rest a catch-all takes or refuses as its router asks.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "net/path_tree.h"

namespace orvo::net {
namespace {

TEST(PathTree, PatternsOfOneShapeShareALeaf) {
    PathTree tree;
    auto a = tree.insert(parse_path_pattern("/chats/{id}"));
    auto b = tree.insert(parse_path_pattern("/chats/{chat_id}"));
    auto c = tree.insert(parse_path_pattern("/chats/search"));
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_THROW(parse_path_pattern("/a/{*rest}/b"), std::logic_error);
}

TEST(PathTree, LiteralThenCaptureThenCatchAllWithBacktracking) {
    PathTree tree;
    auto literal = tree.insert(parse_path_pattern("/a/b/c"));
    auto capture = tree.insert(parse_path_pattern("/a/{x}/d"));
    auto rest = tree.insert(parse_path_pattern("/a/{*rest}"));
    struct Case {
        std::vector<std::string> segs;
        std::size_t leaf;
        std::vector<std::string> values;
    };
    const Case cases[] = {
        {{"a", "b", "c"}, literal, {}},
        {{"a", "b", "d"}, capture, {"b"}},  // the literal "b" leads nowhere: the capture is tried
        {{"a", "b", "e"}, rest, {"b/e"}},
        {{"a", "z"}, rest, {"z"}},
    };
    for (const auto& c : cases) {
        auto m = tree.match(c.segs);
        ASSERT_TRUE(m) << c.segs.back();
        EXPECT_EQ(m->leaf, c.leaf) << c.segs.back();
        EXPECT_EQ(m->values, c.values) << c.segs.back();
    }
    EXPECT_FALSE(tree.match({"b"}));
    EXPECT_FALSE(tree.match({"a"}));
}

TEST(PathTree, AnEmptyRestIsTakenOrRefused) {
    PathTree tree;
    auto rest = tree.insert(parse_path_pattern("/files/{*path}"));
    auto taken = tree.match({"files", ""});
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->leaf, rest);
    EXPECT_EQ(taken->values, std::vector<std::string>{""});
    EXPECT_FALSE(tree.match({"files", ""}, PathTree::EmptyRest::Refused));
    EXPECT_TRUE(tree.match({"files", "x", ""}, PathTree::EmptyRest::Refused));
}

}  // namespace
}  // namespace orvo::net
