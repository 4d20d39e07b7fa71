#pragma once
// Resolution of loosely written file paths: "~" expansion, and a match of
// the last component that treats special spaces as plain ones.
#include <filesystem>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::types {

struct PathResolveError {
    enum class Kind { NotFound, Ambiguous };
    Kind kind = Kind::NotFound;
    std::string input;                         // as received, unexpanded
    std::vector<std::filesystem::path> paths;  // Ambiguous: every match, in listing order

    // "file not found: {}", "file not found: {} (closest matches in parent
    // dir: {})" or "ambiguous path: {} matches multiple files after
    // whitespace normalization ({}). Use the exact filename."
    std::string to_string() const;
};

// "~" and "~/..." with HOME (an empty value counts), else USERPROFILE; every
// other text unchanged.
std::filesystem::path expand_home(std::string_view text);

// Tab, U+00A0, U+2000..U+200A, U+202F, U+205F and U+3000 become U+0020.
std::string normalize_whitespace(std::string_view text);

// The existing entry `text` names: the expanded path when it exists, else
// the one entry of its parent folder whose name matches after
// normalize_whitespace.
std::expected<std::filesystem::path, PathResolveError> resolve_path(std::string_view text);

}  // namespace orvo::types
