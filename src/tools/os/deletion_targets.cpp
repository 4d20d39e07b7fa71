/*
 * Decides from text alone, without consulting the disk, whether a deletion would take a vital
 * folder. expand_braces splits a word into the words it stands for, moved_folder follows a "cd",
 * and deletes_vital_folder joins one word to the folder reached and judges it. The last two share
 * expand_tilde and resolved, so both read "~", "." and ".." alike. An empty folder means that the
 * place is not known, and it is kept apart from "/" throughout.
 */
#include "tools/os/deletion_targets.h"

#include <fnmatch.h>

#include <algorithm>
#include <array>

#include "core/env.h"

namespace orvo::tools::os {

namespace {

// Entries are matched whole, not as prefixes, so "/usr/bin" needs its own entry beside "/usr", and
// a folder below an entry is not covered by it. Keep the array size equal to the list, as a larger
// one leaves empty entries.
constexpr std::array<std::string_view, 27> kSystemDirs = {
    "/bin",         "/boot",     "/dev",        "/etc",          "/home",      "/lib",       "/lib32",
    "/lib64",       "/libx32",   "/opt",        "/proc",         "/root",      "/run",       "/sbin",
    "/srv",         "/sys",      "/usr",        "/var",          "/snap",      "/usr/bin",   "/usr/lib",
    "/usr/lib64",   "/usr/sbin", "/usr/share",  "/usr/include",  "/usr/local", "/var/lib",
};

// Brace expressions nest no deeper than this, in words no longer than this.
constexpr int kMaxBraceDepth = 16;
constexpr std::size_t kMaxBraceWord = 4096;

// An empty HOME counts as unset.
std::optional<std::string> home() {
    auto h = core::env::get("HOME");
    if (!h || h->empty()) return std::nullopt;
    return h;
}

// "~name" is left as written. Without HOME, "~" becomes "/", so deleting it is judged as deleting
// the root.
std::string expand_tilde(std::string_view word) {
    if (word != "~" && !word.starts_with("~/")) return std::string(word);
    auto h = home();
    return (h ? *h : std::string("/")) + std::string(word.substr(1));
}

// Empty pieces are dropped, so "//usr/" gives just "usr". The views point into `path`, whose text
// must outlive them.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i <= path.size()) {
        auto slash = path.find('/', i);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > i) out.push_back(path.substr(i, slash - i));
        i = slash + 1;
    }
    return out;
}

// The components with "." gone and each ".." taking the one before it; an
// absolute path cannot climb above "/", a relative one keeps its leading "..".
std::vector<std::string_view> resolved(std::string_view path) {
    const bool absolute = !path.empty() && path.front() == '/';
    std::vector<std::string_view> out;
    for (auto part : components(path)) {
        if (part == ".") continue;
        if (part == "..") {
            // "/a/../../b" ends as "b", while "a/../../b" ends as "..", "b". A ".." already kept
            // is never removed by another one.
            if (!out.empty() && out.back() != "..") {
                out.pop_back();
                continue;
            }
            if (absolute) continue;
        }
        out.push_back(part);
    }
    return out;
}

bool has_glob(std::string_view part) { return part.find_first_of("*?[") != std::string_view::npos; }

// A glob that matches (nearly) every name: made of wildcards, bracket
// expressions and dots alone ("*", ".*", "*.*", ".[!.]*", "?*").
bool matches_every_name(std::string_view part) {
    if (!has_glob(part)) return false;
    for (std::size_t i = 0; i < part.size(); ++i) {
        const char c = part[i];
        if (c == '[') {
            // The search starts two places on because a "]" right after "[" belongs to the set, as
            // in "[]a]". A "[" that is never closed is an ordinary character, so the name is not
            // all wildcards.
            const auto close = part.find(']', i + 2);
            if (close == std::string_view::npos) return false;
            i = close;
        } else if (c != '*' && c != '?' && c != '.') {
            return false;
        }
    }
    return true;
}

bool is_vital_folder_pattern(const std::string& pattern) {
    const auto matches = [&](std::string_view folder) {
        // The deletion target is the pattern and the known folder is the name, so "/u*" hits
        // "/usr". The flags keep "*" from crossing a slash, demand a written dot for a leading
        // dot, and ignore case.
        return ::fnmatch(pattern.c_str(), std::string(folder).c_str(), FNM_PATHNAME | FNM_PERIOD | FNM_CASEFOLD) == 0;
    };
    if (matches("/")) return true;
    // The home folder and each folder that holds it.
    if (auto h = home()) {
        // For a HOME of "/home/u" this tries "/home" and then "/home/u".
        std::string folder;
        for (auto part : resolved(*h)) {
            folder += "/" + std::string(part);
            if (matches(folder)) return true;
        }
    }
    return std::any_of(kSystemDirs.begin(), kSystemDirs.end(), matches);
}

// Appends to `out` the words `word` stands for; false past `limit` or too
// deep a nesting.
bool expand_into(std::string_view word, std::size_t limit, int depth, std::vector<std::string>& out) {
    if (depth > kMaxBraceDepth) return false;
    // The first "{" whose matching "}" holds a "," at its own level.
    for (std::size_t open = word.find('{'); open != std::string_view::npos; open = word.find('{', open + 1)) {
        int level = 0;
        std::vector<std::size_t> commas;
        std::size_t close = std::string_view::npos;
        for (std::size_t i = open; i < word.size(); ++i) {
            if (word[i] == '{') {
                ++level;
            } else if (word[i] == '}') {
                if (--level == 0) {
                    close = i;
                    break;
                }
            } else if (word[i] == ',' && level == 1) {
                // Only commas directly inside this group split it; those of inner groups wait for
                // the recursion.
                commas.push_back(i);
            }
        }
        if (close == std::string_view::npos) return out.size() < limit ? (out.emplace_back(word), true) : false;
        // A group without a comma is literal text, but one inside it may still expand: "{x{a,b}}"
        // gives "{xa}" and "{xb}".
        if (commas.empty()) continue;
        const std::string_view before = word.substr(0, open);
        const std::string_view after = word.substr(close + 1);
        std::size_t from = open + 1;
        // The closing brace acts as a final comma, so the last alternative is cut like the others.
        // In "a{b,c}d" the cuts at 3 and 5 give "abd" and "acd".
        commas.push_back(close);
        for (auto to : commas) {
            std::string alternative(before);
            alternative += word.substr(from, to - from);
            alternative += after;
            // Each call resolves one group and the recursion does the rest, so "{a,b}{c,d}" yields
            // four words. Depth therefore grows with groups side by side as well as nested ones.
            if (!expand_into(alternative, limit, depth + 1, out)) return false;
            from = to + 1;
        }
        return true;
    }
    if (out.size() >= limit) return false;
    out.emplace_back(word);
    return true;
}

}  // namespace

std::optional<std::vector<std::string>> expand_braces(std::string_view word, std::size_t limit) {
    if (word.find('{') == std::string_view::npos) return std::vector<std::string>{std::string(word)};
    if (word.size() > kMaxBraceWord) return std::nullopt;
    std::vector<std::string> out;
    // A partly filled list is dropped, so a caller never takes some of the words for all of them.
    if (!expand_into(word, limit, 0, out)) return std::nullopt;
    return out;
}

std::string moved_folder(std::string_view cwd, const std::optional<std::string>& to) {
    if (!to || to->empty() || *to == "-") return "";
    const std::string path = expand_tilde(*to);
    // An absolute move replaces the current folder. `path` cannot be empty here, as an empty `to`
    // has already returned.
    std::string joined = path.front() == '/' || cwd.empty() ? path : std::string(cwd) + "/" + path;
    const bool absolute = joined.front() == '/';
    std::string out;
    for (auto part : resolved(joined)) {
        if (!out.empty() || absolute) out += '/';
        out += part;
    }
    // From "/srv/app", "../x" gives "/srv/x". An absolute path that resolves to nothing is the
    // root and must be returned as "/", because "" would mean an unknown place.
    return absolute && out.empty() ? "/" : out;
}

bool deletes_vital_folder(std::string_view target, std::string_view cwd) {
    const std::string path = expand_tilde(target);
    if (path.empty()) return false;
    const bool absolute = path.front() == '/' || (!cwd.empty() && cwd.front() == '/');
    std::string joined = path.front() == '/' || cwd.empty() ? path : std::string(cwd) + "/" + path;
    // The parts are views into `joined`, which has to stay unchanged while they are used.
    auto parts = resolved(joined);
    // Everything in a folder is the folder.
    while (!parts.empty() && matches_every_name(parts.back())) parts.pop_back();
    if (!absolute) {
        // From a start whose place is not known: only a climb to a folder
        // that holds it is known to be one.
        return !parts.empty() && std::all_of(parts.begin(), parts.end(), [](std::string_view p) { return p == ".."; });
    }
    std::string pattern;
    for (auto part : parts) pattern += "/" + std::string(part);
    if (pattern.empty()) return true;
    return is_vital_folder_pattern(pattern);
}

}  // namespace orvo::tools::os
