/*
 * UTF-8 helpers for this namespace: validation, lossy conversion and boundary search go straight
 * to core, while white space is classified and trimmed here.
 */
#include "types/text.h"

#include "core/utf8.h"

namespace orvo::types {
using core::decode_utf8_char;

bool is_valid_utf8(std::string_view s) { return core::is_valid_utf8(s); }

std::string utf8_lossy(std::string_view s) { return core::to_utf8_lossy(s); }

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The result is a view into `s` and must not outlive its bytes.
std::string_view trim_unicode(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        char32_t c;
        std::size_t n = decode_utf8_char(s, begin, c);
        // A length of 0 has to end the loop, since begin would no longer advance.
        if (n == 0 || !is_unicode_space(c)) break;
        begin += n;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Step back to the start of the last character.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        char32_t c;
        std::size_t n = decode_utf8_char(s, start, c);
        // The decoded character must end exactly at `end`; otherwise stray continuation bytes
        // after a space would be cut off with it.
        if (n == 0 || start + n != end || !is_unicode_space(c)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

std::size_t floor_char_boundary(std::string_view s, std::size_t pos) { return core::floor_char_boundary(s, pos); }

}  // namespace orvo::types
