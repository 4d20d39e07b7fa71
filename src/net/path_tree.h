#pragma once
// Path patterns and the segment tree that matches request paths to them,
// shared by every router of the program:
//
//   PathTree tree;
//   auto leaf = tree.insert(parse_path_pattern("/chats/{id}"));
//   if (auto m = tree.match({"chats", "c7"})) { /* m->leaf == leaf, m->values == {"c7"} */ }
//
// A segment is fixed text, `{name}` (one whole non-empty segment) or, last
// only, `{*name}` (the rest of the path). A fixed segment wins over a
// capture and a capture over a catch-all; when a more specific branch finds
// no pattern further down, the next one is tried.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::net {

struct PathSegment {
    enum class Kind { Fixed, Param, CatchAll };
    Kind kind;
    std::string text;  // the literal, or the parameter's name
};

// The segments of a pattern. Throws std::logic_error for a pattern that does
// not begin with '/', a parameter without a name or with a brace, '*' or '/'
// in its name, braces that do not enclose a whole segment, or a catch-all
// that is not the last segment.
std::vector<PathSegment> parse_path_pattern(std::string_view pattern);

// "/" -> {}, "/a/b" -> {a, b}, "/a/" -> {a, ""}; {} for a path that does not
// begin with '/'. The segments are not decoded.
std::vector<std::string_view> split_path(std::string_view path);

class PathTree {
public:
    PathTree();
    ~PathTree();
    PathTree(PathTree&&) noexcept;
    PathTree& operator=(PathTree&&) noexcept;

    // The leaf of `pattern`, numbered from 0 in the order leaves are made;
    // patterns of one shape (the same literals, captures at the same places,
    // whatever their names) share a leaf.
    std::size_t insert(const std::vector<PathSegment>& pattern);

    // Whether a catch-all takes an empty rest ("/a/" for "/a/{*rest}").
    enum class EmptyRest { Taken, Refused };

    struct Match {
        std::size_t leaf;
        std::vector<std::string> values;  // of the captures, in path order
    };

    // The leaf that the (decoded) segments reach; nothing when none does.
    std::optional<Match> match(const std::vector<std::string>& segments, EmptyRest empty_rest = EmptyRest::Taken) const;

    struct Node;

private:
    std::unique_ptr<Node> root_;
    std::size_t leaves_ = 0;
};

}  // namespace orvo::net
