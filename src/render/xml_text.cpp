/*
 * Escapes text for XML one decoded character at a time; an apostrophe stays as it is, so attribute
 * values built from this need double quotes.
 */
#include "render/xml_text.h"

#include "core/utf8.h"

namespace orvo::render {

namespace {

bool xml_char(char32_t c) {
    if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
    return c != 0xFFFE && c != 0xFFFF;
}

}  // namespace

void append_xml_text(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        std::size_t n = core::decode_utf8_char(text, i, c);
        // Skips just the one bad byte, so decoding resumes right after it: a, 0xFF, b gives a,
        // U+FFFD, b.
        if (n == 0) {
            n = 1;
            c = 0xFFFD;
        }
        i += n;
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default:
                if (xml_char(c)) core::append_utf8(out, c);
        }
    }
}

}  // namespace orvo::render
