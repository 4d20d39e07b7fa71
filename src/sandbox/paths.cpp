/*
 * Turns loosely written paths, globs and host patterns into forms that can be compared as plain
 * text. Normalizing expands the tilde or the current folder, resolves links through realpath, and
 * asks is_symlink_outside_boundary whether the resolved form may replace the written one; if not,
 * or when resolving fails, the written form stays. The comparisons work on strings without
 * touching the disk, so both sides must come in the same form. No state is kept, but results
 * depend on the environment, the current folder and the file system.
 */
#include "sandbox/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "core/env.h"
#include "core/text.h"

namespace orvo::sandbox {

namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Skipping past the inserted text keeps a replacement that contains `from`, such as a
        // backslash put before a backslash, from being replaced again without end.
        pos += to.size();
    }
    return text;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Rebuilt component by component: "." and empty components dropped, ".."
// kept, no trailing separator.
std::string rebuild(std::string_view path) {
    std::string out;
    const bool absolute = !path.empty() && path.front() == '/';
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view part = path.substr(i, j - i);
        if (!part.empty() && part != ".") {
            if (!out.empty() || absolute) out += '/';
            out += part;
        }
        i = j + 1;
    }
    if (out.empty() && absolute) return "/";
    return out;
}

std::string current_directory() {
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf)) return buf;
    return "/";
}

std::optional<std::string> real_path(const std::string& path) {
    char* r = ::realpath(path.c_str(), nullptr);
    if (!r) return std::nullopt;
    std::string out(r);
    std::free(r);
    return out;
}

std::string parent_of(std::string_view path) {
    std::filesystem::path p{std::string(path)};
    return p.parent_path().string();
}

std::size_t static_prefix_end(std::string_view path) { return path.find_first_of("*?[]"); }

}  // namespace

bool contains_glob_chars(std::string_view text) { return text.find_first_of("*?[]") != std::string_view::npos; }

std::string glob_to_regex(std::string_view glob) {
    std::string s(glob);
    // The backslash comes first; later in the list it would double the ones just put before the
    // other characters.
    for (std::string_view c : {"\\", ".", "^", "$", "+", "{", "}", "(", ")", "|"}) {
        s = replace_all(std::move(s), c, std::string("\\") + std::string(c));
    }
    std::string walked;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '[') {
            auto close = s.find(']', i + 1);
            if (close != std::string::npos) {
                walked.append(s, i, close - i + 1);
                i = close;
            } else {
                walked += "\\[";
            }
        } else {
            walked += s[i];
        }
    }
    walked = replace_all(std::move(walked), "**/", "__GLOBSTAR_SLASH__");
    walked = replace_all(std::move(walked), "**", "__GLOBSTAR__");
    std::string starred;
    for (char c : walked) {
        if (c == '*')
            starred += "[^/]*";
        else if (c == '?')
            starred += "[^/]";
        else
            starred += c;
    }
    starred = replace_all(std::move(starred), "__GLOBSTAR_SLASH__", "(.*/)?");
    starred = replace_all(std::move(starred), "__GLOBSTAR__", ".*");
    return "^" + starred + "$";
}

std::string home_directory() {
    if (auto home = core::env::get("HOME"); home && !home->empty()) return *home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    return "/";
}

bool is_symlink_outside_boundary(std::string_view given, std::string_view resolved) {
    const std::string a = rebuild(given);
    const std::string r = rebuild(resolved);
    if (r == a) return false;
    for (std::string_view root : {"/tmp", "/var"}) {
        // On macOS /tmp and /var are links into /private, so "/tmp/x" resolving to
        // "/private/tmp/x" is the same place and no widening.
        if ((a == root || starts_with(a, std::string(root) + "/")) && r == "/private" + a) return false;
    }
    if (r == "/") return true;
    int parts = 0;
    for (auto& piece : std::filesystem::path(r)) {
        if (!piece.empty() && piece != "/") ++parts;
    }
    // A link to a top folder such as "/usr" (one component) would make a rule for one name cover a
    // whole tree.
    if (parts < 2) return true;
    const std::string r_slash = r + "/";
    // A link back to one of its own parents: "/home/u/p/l" resolving to "/home/u" would stretch
    // the rule over everything beside it.
    if (starts_with(a, r_slash)) return true;
    const std::string c = (starts_with(a, "/tmp/") || starts_with(a, "/var/")) ? "/private" + a : a;
    if (c != a && starts_with(c, r_slash)) return true;
    if (starts_with(r, a + "/")) return false;
    if (c != a && (starts_with(r, c + "/") || r == c)) return false;
    // A target that is neither the path itself nor below it counts as outside too: "/home/u/l"
    // leading to "/srv/data/x" gives true.
    return true;
}

std::string normalize_path_for_sandbox(std::string_view path) {
    std::string result;
    if (path == "~") {
        result = home_directory();
    } else if (starts_with(path, "~/")) {
        result = home_directory() + "/" + std::string(path.substr(2));
    } else if (starts_with(path, "/")) {
        result = std::string(path);
    } else {
        result = rebuild(current_directory() + "/" + std::string(path));
    }
    if (contains_glob_chars(result)) {
        // Only the part before the first wildcard can be resolved, cut back to a whole folder:
        // "/home/u/sr*" resolves "/home/u" and gets "/sr*" put back behind the result.
        const std::string s = result.substr(0, static_prefix_end(result));
        if (s.empty() || s == "/") return result;
        const std::string base = s.back() == '/' ? s.substr(0, s.size() - 1) : parent_of(s);
        auto resolved = real_path(base);
        if (!resolved) return result;
        if (!is_symlink_outside_boundary(base, *resolved)) return *resolved + result.substr(base.size());
        return result;
    }
    // A path that is not there resolves to nothing; one lstat says so where
    // the resolution would read every component's link first.
    struct stat st;
    if (::lstat(result.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return result;
    auto resolved = real_path(result);
    if (!resolved) return result;
    if (is_symlink_outside_boundary(result, *resolved)) return result;
    return *resolved;
}

std::string remove_trailing_glob_suffix(std::string_view path) {
    if (path.size() >= 3 && path.substr(path.size() - 3) == "/**") path.remove_suffix(3);
    if (path.empty()) return "/";
    return std::string(path);
}

bool matches_domain_pattern(std::string_view host, std::string_view pattern) {
    const std::string h = core::lowercase_unicode(host);
    if (pattern.size() > 1 && starts_with(pattern, "*.")) {
        // The dot kept in `rest` makes the match start at a label border: ".example.com" ends
        // "a.example.com" but neither "example.com" nor "badexample.com". A lone "*" fails the
        // size test and is compared literally.
        const std::string rest = "." + core::lowercase_unicode(pattern.substr(2));
        return h.size() >= rest.size() && h.compare(h.size() - rest.size(), rest.size(), rest) == 0;
    }
    return h == core::lowercase_unicode(pattern);
}

std::vector<std::string> ancestor_directories(std::string_view path) {
    std::vector<std::string> out;
    std::string cur = parent_of(path);
    while (!cur.empty() && cur != "/" && cur != ".") {
        out.push_back(cur);
        std::string next = parent_of(cur);
        if (next == cur) break;
        cur = std::move(next);
    }
    return out;
}

bool is_inside(std::string_view path, std::string_view root) {
    if (root == "/" || path == root) return true;
    // The separator check tells "/a/bc" from a child of "/a/b". Apart from "/", pass `root`
    // without a trailing slash, or paths below it do not match.
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

}  // namespace orvo::sandbox
