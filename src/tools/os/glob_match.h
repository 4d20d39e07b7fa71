#pragma once
// File-name globs: "*" and "?" also match "/", "**" any number of folders,
// [classes], {alternatives,with,commas} and backslash escapes.
#include <memory>
#include <optional>
#include <string_view>

namespace re2 {
class RE2;
}

namespace orvo::tools::os {

class GlobMatcher {
public:
    // Nothing when the pattern is malformed (an open bracket or brace).
    static std::optional<GlobMatcher> compile(std::string_view pattern);
    bool matches(std::string_view text) const;

private:
    std::shared_ptr<const re2::RE2> re_;
};

}  // namespace orvo::tools::os
