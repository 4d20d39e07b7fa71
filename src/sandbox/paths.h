#pragma once
// Path and pattern functions of the sandbox: loose paths (a leading tilde,
// relative names, links, globs) to the absolute form the mount rules need,
// globs to anchored regular expressions, and the host-name pattern test of
// the network decision.
#include <string>
#include <string_view>
#include <vector>

namespace orvo::sandbox {

// True when the text holds any of '*', '?', '[', ']'.
bool contains_glob_chars(std::string_view text);

// The glob as an anchored regular expression: '*' and '?' do not cross
// "/", "**/" matches any number of folders, "**" anything, bracket
// expressions are copied, an unclosed '[' is literal.
std::string glob_to_regex(std::string_view glob);

// Absolute, tilde-expanded path; symbolic links resolved where the
// resolved form does not widen the path (is_symlink_outside_boundary).
std::string normalize_path_for_sandbox(std::string_view path);

// True when `resolved` must not stand in for `given`.
bool is_symlink_outside_boundary(std::string_view given, std::string_view resolved);

// The path without one trailing "/**" ("/" when nothing is left).
std::string remove_trailing_glob_suffix(std::string_view path);

// "*.example.com" matches every sub-domain of example.com (not the domain
// itself); any other pattern matches by equality. Both sides lower-cased.
bool matches_domain_pattern(std::string_view host, std::string_view pattern);

// The parent, grandparent and so on of `path`, nearest first, stopping
// before "/", "." or the empty path.
std::vector<std::string> ancestor_directories(std::string_view path);

// True when `path` is `root` or lies below it (every path lies below "/").
// Both are compared as given, without resolving anything.
bool is_inside(std::string_view path, std::string_view root);

// The home folder: HOME when set and not empty, else the user database's
// entry, else "/".
std::string home_directory();

}  // namespace orvo::sandbox
