#include "agent/text_util.h"

#include <array>

#include "core/utf8.h"

namespace orvo::agent {

bool is_unicode_space(char32_t cp) {
    if (cp >= 0x09 && cp <= 0x0D) return true;
    switch (cp) {
        case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim_unicode(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t cp = 0;
        std::size_t n = core::decode_utf8_char(text, begin, cp);
        if (n == 0 || !is_unicode_space(cp)) break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        char32_t cp = 0;
        std::size_t n = core::decode_utf8_char(text, start, cp);
        if (n == 0 || start + n != end || !is_unicode_space(cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string cut_bytes(std::string_view text, std::size_t max_bytes) {
    return std::string(core::truncate_utf8_bytes(text, max_bytes));
}

std::string wrap_system_reminder(std::string_view text) {
    std::string out = "<system-reminder>\n";
    out += trim_unicode(text);
    out += "\n\nThis is an automated system reminder \xE2\x80\x94 do not mention it to the user.\n</system-reminder>";
    return out;
}

bool is_fork_command(std::string_view message) {
    // The prefixes are ASCII, so an ASCII lower-casing decides the test.
    std::string lowered(trim_unicode(message));
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    static constexpr std::array<std::string_view, 4> prefixes{"/research", "/analyze", "/deep-dive", "/investigate"};
    for (auto p : prefixes) {
        if (std::string_view(lowered).starts_with(p)) return true;
    }
    return false;
}

}  // namespace orvo::agent
