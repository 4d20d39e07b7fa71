/*
 * Turns a name into a slug in stages: decode and trim, map and filter each character, then strip
 * hyphens and limit the length. It works on code points instead of bytes so that white space and
 * letters outside ASCII can be recognised.
 */
#include "comm/kinn/channel_slug.h"

#include "core/utf8.h"

namespace orvo::comm {

namespace {

constexpr std::size_t kMaxSlug = 80;

bool unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::u32string code_points(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const std::size_t n = core::decode_utf8_char(text, i, c);
        out += c;
        // A decode that consumed nothing still moves on one byte, or the loop would never end.
        i += n ? n : 1;
    }
    return out;
}

}  // namespace

std::string channel_slug(std::string_view name) {
    std::u32string cps = code_points(name);
    std::size_t begin = 0, end = cps.size();
    while (begin < end && unicode_white_space(cps[begin])) ++begin;
    while (end > begin && unicode_white_space(cps[end - 1])) --end;
    std::string kept;
    for (std::size_t i = begin; i < end; ++i) {
        char32_t c = cps[i];
        if (c >= 'A' && c <= 'Z')
            c = c - 'A' + 'a';
        else if (c == 0x0130)
            c = 'i';  // lower case "i" followed by a combining dot
        else if (c == 0x212A)
            c = 'k';
        else if (c == ' ')
            c = '-';
        // Only U+0020 was mapped to '-', so other white space inside the name is dropped: "a b"
        // gives "a-b", but a tab between the letters gives "ab".
        const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!keep) continue;
        // Compared with what was kept, not with the input, so a dropped character does not split a
        // run: "a-!-b" gives "a-b".
        if (c == '-' && !kept.empty() && kept.back() == '-') continue;
        kept += static_cast<char>(c);
    }
    std::size_t a = 0, b = kept.size();
    while (a < b && kept[a] == '-') ++a;
    while (b > a && kept[b - 1] == '-') --b;
    std::string out = kept.substr(a, b - a);
    // Only ASCII is left, so the cut cannot split a character.
    if (out.size() > kMaxSlug) out.resize(kMaxSlug);
    return out;
}

std::expected<std::string, std::string> channel_slug_to_ensure(std::string_view name) {
    std::string slug = channel_slug(name);
    if (slug.empty()) return std::unexpected(std::string("channel name must contain a letter or digit"));
    return slug;
}

}  // namespace orvo::comm
