/*
 * Decides whether one version text is newer than another. Both are normalized, equal texts and
 * "dev" are settled as text, and the rest goes by number triples, so different texts with equal
 * triples offer no update.
 */
#include "updater/release_version.h"

#include <charconv>

#include "core/utf8.h"

namespace orvo::updater {

namespace {

bool is_unicode_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// The length of the character at `i` and its code point; a byte that
// starts no well-formed character counts as one non-space character.
std::pair<std::size_t, char32_t> decode_at(std::string_view s, std::size_t i) {
    char32_t c = 0xFFFD;
    const auto n = core::decode_utf8_char(s, i, c);
    // A step of at least one byte keeps the trim loops moving on malformed input.
    return {n == 0 ? 1 : n, c};
}

std::string_view trim_unicode(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        auto [n, c] = decode_at(s, start);
        if (!is_unicode_space(c)) break;
        start += n;
    }
    // Scan forward, remembering where the last non-space character ended.
    std::size_t end = start;
    // For " a b " start is 1; end becomes 2 after "a" and 4 after "b", and the last space leaves
    // it there, giving "a b".
    for (std::size_t i = start; i < s.size();) {
        auto [n, c] = decode_at(s, i);
        i += n;
        if (!is_unicode_space(c)) end = i;
    }
    return s.substr(start, end - start);
}

std::uint32_t component(std::string_view part) {
    // from_chars accepts no plus sign, so one is skipped here.
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty()) return 0;
    std::uint32_t value = 0;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // The whole part must be digits and fit: "3-beta" stops at the dash and "4294967296"
    // overflows, so both give 0.
    if (ec != std::errc() || ptr != part.data() + part.size()) return 0;
    return value;
}

}  // namespace

std::string normalize_version(std::string_view version) {
    auto t = trim_unicode(version);
    while (!t.empty() && t.front() == 'v') t.remove_prefix(1);
    return std::string(t);
}

std::array<std::uint32_t, 3> parse_version(std::string_view normalized) {
    std::array<std::uint32_t, 3> out{0, 0, 0};
    std::string_view rest = normalized;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto dot = i < 2 ? rest.find('.') : std::string_view::npos;
        out[i] = component(rest.substr(0, dot));
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    return out;
}

bool update_available(std::string_view current, std::string_view latest) {
    const auto c = normalize_version(current);
    const auto l = normalize_version(latest);
    if (c == l || c == "dev") return false;
    // Arrays compare from the left and by number, so 1.10.0 is newer than 1.9.5.
    return parse_version(l) > parse_version(c);
}

}  // namespace orvo::updater
