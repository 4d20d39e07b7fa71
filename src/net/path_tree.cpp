/*
 * Splits paths into segments, reads route patterns and keeps them as a tree with one level per
 * segment. insert() walks the tree along a pattern, makes the nodes that are lacking and numbers
 * the node where the pattern ends. match() walks it with a request's segments, trying a fixed
 * child, then a capture, then a catch-all, and steps back when a branch leads nowhere. The leaf
 * number is the link between the two: what it stands for is left to the caller.
 */
#include "net/path_tree.h"

#include <stdexcept>
#include <unordered_map>

namespace orvo::net {

std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> out;
    if (path.empty() || path.front() != '/') return out;
    path.remove_prefix(1);
    if (path.empty()) return out;
    for (;;) {
        auto slash = path.find('/');
        // For "/a/" the second turn finds an empty path, so "" is added as the last segment, which
        // keeps "/a/" apart from "/a".
        out.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

std::vector<PathSegment> parse_path_pattern(std::string_view pattern) {
    if (pattern.empty() || pattern.front() != '/') {
        throw std::logic_error("route pattern must start with '/': " + std::string(pattern));
    }
    std::vector<PathSegment> segs;
    auto parts = split_path(pattern);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto p = parts[i];
        // The size test comes first because a segment may be empty, and front() must not be called
        // then.
        if (p.size() >= 2 && p.front() == '{' && p.back() == '}') {
            auto name = p.substr(1, p.size() - 2);
            bool rest = !name.empty() && name.front() == '*';
            if (rest) name.remove_prefix(1);
            if (name.empty() || name.find_first_of("{}*/") != std::string_view::npos) {
                throw std::logic_error("bad parameter in route pattern: " + std::string(pattern));
            }
            if (rest && i + 1 != parts.size()) {
                throw std::logic_error("catch-all must be the last segment: " + std::string(pattern));
            }
            segs.push_back({rest ? PathSegment::Kind::CatchAll : PathSegment::Kind::Param, std::string(name)});
        } else {
            if (p.find_first_of("{}") != std::string_view::npos) {
                throw std::logic_error("braces must enclose a whole segment: " + std::string(pattern));
            }
            segs.push_back({PathSegment::Kind::Fixed, std::string(p)});
        }
    }
    return segs;
}

struct PathTree::Node {
    std::unordered_map<std::string, std::unique_ptr<Node>> fixed;
    std::unique_ptr<Node> param;
    std::unique_ptr<Node> catch_all;
    std::optional<std::size_t> leaf;
};

namespace {

using Node = PathTree::Node;

// When this returns null, `vals` is as it was on entry: the capture branch takes back its value,
// and the catch-all branch adds one just before it succeeds.
const Node* match_from(const Node* n, const std::vector<std::string>& segs, std::size_t i,
                       std::vector<std::string>& vals, PathTree::EmptyRest empty_rest) {
    // A catch-all is not tried here, so "/a" does not match "/a/{*rest}", whereas "/a/" reaches it
    // with an empty segment left.
    if (i == segs.size()) return n->leaf ? n : nullptr;
    if (auto it = n->fixed.find(segs[i]); it != n->fixed.end()) {
        if (auto r = match_from(it->second.get(), segs, i + 1, vals, empty_rest)) return r;
    }
    if (n->param && !segs[i].empty()) {
        vals.push_back(segs[i]);
        if (auto r = match_from(n->param.get(), segs, i + 1, vals, empty_rest)) return r;
        vals.pop_back();
    }
    if (n->catch_all && n->catch_all->leaf) {
        std::string rest;
        for (std::size_t k = i; k < segs.size(); ++k) {
            if (k > i) rest += '/';
            rest += segs[k];
        }
        if (rest.empty() && empty_rest == PathTree::EmptyRest::Refused) return nullptr;
        vals.push_back(std::move(rest));
        return n->catch_all.get();
    }
    return nullptr;
}

}  // namespace

PathTree::PathTree() : root_(std::make_unique<Node>()) {}
// Destroying or replacing the unique_ptr needs the full definition of Node, which the header does
// not give, so these are defined here.
PathTree::~PathTree() = default;
PathTree::PathTree(PathTree&&) noexcept = default;
PathTree& PathTree::operator=(PathTree&&) noexcept = default;

std::size_t PathTree::insert(const std::vector<PathSegment>& pattern) {
    Node* n = root_.get();
    for (const auto& s : pattern) {
        std::unique_ptr<Node>* child = nullptr;
        switch (s.kind) {
            case PathSegment::Kind::Fixed: child = &n->fixed[s.text]; break;
            case PathSegment::Kind::Param: child = &n->param; break;
            case PathSegment::Kind::CatchAll: child = &n->catch_all; break;
        }
        if (!*child) *child = std::make_unique<Node>();
        n = child->get();
    }
    // "/a/{x}" and "/a/{y}" end at the same node, so the second keeps the number of the first.
    if (!n->leaf) n->leaf = leaves_++;
    return *n->leaf;
}

std::optional<PathTree::Match> PathTree::match(const std::vector<std::string>& segments, EmptyRest empty_rest) const {
    Match m;
    const Node* n = match_from(root_.get(), segments, 0, m.values, empty_rest);
    if (!n) return std::nullopt;
    m.leaf = *n->leaf;
    return m;
}

}  // namespace orvo::net
