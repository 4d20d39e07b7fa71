/*
 * Looks up one asset's digest by walking the checksum text line by line and taking the first two
 * fields of each.
 */
#include "updater/checksums.h"

#include <cctype>

#include "core/text.h"

namespace orvo::updater {

namespace {

// Counting the carriage return as space lets names match in files with CRLF line ends.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Shortens `line` past the field, so repeated calls give successive fields, and an empty one at
// the end.
std::string_view next_field(std::string_view& line) {
    std::size_t i = 0;
    while (i < line.size() && is_space(line[i])) ++i;
    std::size_t j = i;
    while (j < line.size() && !is_space(line[j])) ++j;
    auto field = line.substr(i, j - i);
    line.remove_prefix(j);
    return field;
}

bool is_sha256_hex(std::string_view d) {
    if (d.size() != 64) return false;
    for (char c : d)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

std::optional<std::string> digest_for_asset(std::string_view checksums, std::string_view asset_name) {
    while (!checksums.empty()) {
        auto nl = checksums.find('\n');
        auto line = checksums.substr(0, nl);
        // The last line may lack a newline; npos + 1 would wrap to 0 and the loop would never
        // advance.
        checksums.remove_prefix(nl == std::string_view::npos ? checksums.size() : nl + 1);
        auto digest = next_field(line);
        auto name = next_field(line);
        if (name.empty() || name != asset_name) continue;
        // A malformed digest ends the search; later lines with the same name are not tried.
        if (!is_sha256_hex(digest)) return std::nullopt;
        std::string lower(digest);
        lower = core::ascii_lowercase(lower);
        return lower;
    }
    return std::nullopt;
}

}  // namespace orvo::updater
