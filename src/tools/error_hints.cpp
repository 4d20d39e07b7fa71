#include "tools/error_hints.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/text.h"
#include "core/utf8.h"

namespace orvo::tools {
namespace fs = std::filesystem;

namespace {

std::vector<char32_t> code_points(std::string_view s) {
    std::vector<char32_t> out;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        std::size_t len = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
        if (i + len > s.size()) len = 1;
        char32_t cp = len == 1 ? b0 : (b0 & (0x7F >> len));
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += len;
    }
    return out;
}

// The parent of a path whose last component is a normal name, "." or "..";
// a bare name has the empty path as parent.
std::optional<fs::path> parent_of(const fs::path& p) {
    if (p.empty() || !p.has_filename()) {
        // "/", "a/" and the like: no normal last component.
        if (p.has_relative_path() && !p.has_filename()) {
            // "a/b/" behaves like "a/b".
            fs::path trimmed = p.parent_path();
            if (trimmed == p) return std::nullopt;
            return parent_of(trimmed);
        }
        return std::nullopt;
    }
    return p.parent_path();
}

bool exists_following_links(const fs::path& p) {
    if (p.empty()) return false;
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// The name without its last extension; the whole name for ".bashrc",
// a name without "." and "..".
std::string stem_of(const std::string& name) {
    if (name == "..") return name;
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

}  // namespace

std::string missing_param_error(std::string_view action, std::string_view param, std::string_view example) {
    return fmt::format("Missing required parameter '{}' for {} action.\nExample: {}", param, action, example);
}

std::string file_not_found_hint(std::string_view path_text) {
    const fs::path path{std::string(path_text)};
    std::string out = fmt::format("File not found: {}", path_text);
    const auto parent = parent_of(path);
    const std::string file_name = path.filename().string();
    const bool normal_name = path.has_filename() && file_name != "." && file_name != "..";
    const bool parent_exists = parent && exists_following_links(*parent);

    std::vector<std::string> suggestions;
    if (parent && parent_exists && normal_name && core::is_valid_utf8(file_name)) {
        const std::string target_lower = core::lowercase_unicode(file_name);
        const std::string target_stem = core::lowercase_unicode(stem_of(file_name));
        std::vector<std::pair<std::size_t, std::string>> scored;
        std::error_code ec;
        fs::directory_iterator it(*parent, ec);
        if (!ec) {
            for (; it != fs::directory_iterator(); it.increment(ec)) {
                if (ec) break;
                const std::string name = it->path().filename().string();
                if (!core::is_valid_utf8(name)) continue;
                std::error_code dec;
                if (fs::is_directory(*parent / name, dec)) continue;
                const std::string entry_lower = core::lowercase_unicode(name);
                const std::string entry_stem = stem_of(entry_lower);
                std::optional<std::size_t> score;
                if (entry_lower == target_lower) {
                    score = 0;
                } else if (entry_stem == target_stem) {
                    score = 1;
                } else if (entry_lower.find(target_stem) != std::string::npos ||
                           target_stem.find(entry_stem) != std::string::npos) {
                    score = 2;
                } else if (auto d = edit_distance(entry_lower, target_lower); d <= 3) {
                    score = d + 3;
                }
                if (score) scored.emplace_back(*score, name);
            }
        }
        std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t i = 0; i < scored.size() && i < 5; ++i) {
            suggestions.push_back(core::to_utf8_lossy((*parent / scored[i].second).string()));
        }
    }
    if (!suggestions.empty()) {
        out += "\nDid you mean: ";
        for (std::size_t i = 0; i < suggestions.size(); ++i) {
            if (i) out += ", ";
            out += suggestions[i];
        }
    } else if (parent_exists) {
        out += fmt::format("\nThe directory {} exists but does not contain this file.", parent->string());
    }
    return out;
}

std::string path_not_found_hint(std::string_view path_text) {
    const fs::path path{std::string(path_text)};
    auto candidate = parent_of(path);
    while (candidate) {
        if (exists_following_links(*candidate)) {
            return fmt::format("Path not found: {}\nThe directory {} exists. Check the path and try again.", path_text,
                               candidate->string());
        }
        if (candidate->empty()) break;
        auto next = parent_of(*candidate);
        if (next && *next == *candidate) break;
        candidate = next;
    }
    return fmt::format("Path not found: {}", path_text);
}

std::string permission_denied_hint(std::string_view path, std::string_view verb) {
    std::string out = fmt::format("Permission denied: cannot {} {}", verb, path);
    struct stat st {};
    if (::stat(std::string(path).c_str(), &st) == 0) {
        out += fmt::format("\nFile permissions: {:o}, owned by uid {}.", st.st_mode & 0777, st.st_uid);
    }
    out += "\nDo NOT use sudo. Explain the permission issue to the user.";
    return out;
}

std::size_t edit_distance(std::string_view a_text, std::string_view b_text) {
    const auto a = code_points(a_text);
    const auto b = code_points(b_text);
    if (a.empty()) return b.size();
    if (b.empty()) return a.size();
    std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
    for (std::size_t i = 0; i < a.size(); ++i) {
        cur[0] = i + 1;
        for (std::size_t j = 0; j < b.size(); ++j) {
            const std::size_t cost = a[i] == b[j] ? 0 : 1;
            cur[j + 1] = std::min({prev[j + 1] + 1, cur[j] + 1, prev[j] + cost});
        }
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

}  // namespace orvo::tools
