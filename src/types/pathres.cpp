/*
 * Finds the file a written path means, even when its name uses other space characters than the
 * text does. resolve_path expands the home folder and tries the path as it stands; failing that,
 * it lists the parent folder and compares names folded by normalize_whitespace. Folded names serve
 * only for comparison, and the result carries the spelling found on disk. No match, or more than
 * one, becomes a PathResolveError that keeps the text as received.
 */
#include "types/pathres.h"

#include <dirent.h>
#include <sys/stat.h>

#include "core/log.h"
#include "core/utf8.h"
#include "types/environment.h"

namespace orvo::types {
namespace fs = std::filesystem;

namespace {

std::string join_paths(const std::vector<fs::path>& paths) {
    std::string out;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i) out += ", ";
        out += core::to_utf8_lossy(paths[i].string());
    }
    return out;
}

PathResolveError not_found(std::string_view input) { return {PathResolveError::Kind::NotFound, std::string(input), {}}; }

}  // namespace

std::string PathResolveError::to_string() const {
    if (kind == Kind::Ambiguous) {
        return "ambiguous path: " + input + " matches multiple files after whitespace normalization (" +
               join_paths(paths) + "). Use the exact filename.";
    }
    if (!paths.empty()) return "file not found: " + input + " (closest matches in parent dir: " + join_paths(paths) + ")";
    return "file not found: " + input;
}

fs::path expand_home(std::string_view text) {
    if (text.empty()) return {};
    // Only the caller's own home is expanded; "~name/x" stays a literal path.
    if (text != "~" && !text.starts_with("~/")) return fs::path(text);
    auto home = env_raw("HOME");
    if (!home) home = env_raw("USERPROFILE");
    if (!home) return fs::path(text);
    if (text == "~") return fs::path(*home);
    // Both characters go: with the slash left on, the right side would be absolute and the join
    // would discard the home folder.
    return fs::path(*home) / fs::path(text.substr(2));
}

// Each special space becomes one plain space and runs are not collapsed, so a tab followed by a
// space gives two spaces.
std::string normalize_whitespace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == '\t') {
            out += ' ';
            ++i;
            continue;
        }
        if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA0) {
            out += ' ';
            i += 2;
            continue;
        }
        // The candidates here take three bytes, so the bounds check comes before both following
        // bytes are read. U+202F, for example, is E2 80 AF.
        if ((b == 0xE2 || b == 0xE3) && i + 2 < text.size()) {
            const auto b1 = static_cast<unsigned char>(text[i + 1]);
            const auto b2 = static_cast<unsigned char>(text[i + 2]);
            const bool space = (b == 0xE2 && b1 == 0x80 && b2 >= 0x80 && b2 <= 0x8A) ||  // U+2000..U+200A
                               (b == 0xE2 && b1 == 0x80 && b2 == 0xAF) ||                // U+202F
                               (b == 0xE2 && b1 == 0x81 && b2 == 0x9F) ||                // U+205F
                               (b == 0xE3 && b1 == 0x80 && b2 == 0x80);                  // U+3000
            if (space) {
                out += ' ';
                i += 3;
                continue;
            }
        }
        out += text[i];
        ++i;
    }
    return out;
}

std::expected<fs::path, PathResolveError> resolve_path(std::string_view text) {
    const fs::path expanded = expand_home(text);
    struct stat st {};
    // An exact hit wins before any folding, so a file can always be reached by its exact name.
    // Folders count as well.
    if (!expanded.empty() && ::stat(expanded.c_str(), &st) == 0) return expanded;

    const fs::path name = expanded.filename();
    const fs::path parent = expanded.parent_path();
    // A bare name such as "a.txt" has no parent part and is not searched for; a trailing slash
    // leaves no name to compare.
    if (parent.empty() || name.empty() || name == "." || name == "..") return std::unexpected(not_found(text));
    const std::string name_text = name.string();
    if (!core::is_valid_utf8(name_text)) return std::unexpected(not_found(text));
    const std::string target = normalize_whitespace(name_text);

    DIR* dir = ::opendir(parent.c_str());
    if (dir == nullptr) return std::unexpected(not_found(text));
    std::vector<fs::path> matches;
    while (struct dirent* ent = ::readdir(dir)) {
        std::string_view entry = ent->d_name;
        if (entry == "." || entry == ".." || !core::is_valid_utf8(entry)) continue;
        // Only the last component is folded; the parent had to open exactly as written. The name
        // is copied because readdir may reuse its entry on the next call.
        if (normalize_whitespace(entry) == target) matches.push_back(parent / std::string(entry));
    }
    ::closedir(dir);

    if (matches.empty()) return std::unexpected(not_found(text));
    // "a b" with a plain space and with U+00A0 fold to the same text, so neither is picked and
    // both are reported.
    if (matches.size() > 1) {
        return std::unexpected(PathResolveError{PathResolveError::Kind::Ambiguous, std::string(text), std::move(matches)});
    }
    static const core::Logger log("orvo_types::pathres");
    log.info("pathres: whitespace-normalized match",
             {{"input", std::string(text)}, {"resolved", core::to_utf8_lossy(matches.front().string())}});
    return matches.front();
}

}  // namespace orvo::types
