/*
 * Estimates pixel widths from a fixed table, without loading a font. The text and number functions
 * measure one cell's content, and column_pixels turns the widest content into a column width.
 */
#include "render/column_width.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "core/utf8.h"

namespace orvo::render {

namespace {

// Widths in pixels of the printable ASCII characters, from the space (0x20)
// to the tilde (0x7E); any other character counts as 8.
constexpr std::array<unsigned char, 95> kAsciiWidths = {
    3, 3, 5, 7, 7, 10, 10, 3, 4, 4, 7, 7, 4, 4, 4, 5,    // space ! " # $ % & ' ( ) * + , - . /
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7,                        // 0-9
    4, 4, 7, 7, 7, 6, 12,                                // : ; < = > ? @
    8, 7, 7, 9, 7, 6, 9, 9, 3, 4, 7, 6, 12,              // A-M
    9, 9, 7, 9, 7, 6, 7, 9, 8, 12, 7, 7, 6,              // N-Z
    4, 5, 4, 7, 7, 4,                                    // [ \ ] ^ _ `
    7, 7, 6, 7, 7, 4, 6, 7, 3, 3, 6, 3, 11,              // a-m
    7, 7, 7, 7, 5, 5, 4, 7, 6, 10, 6, 6, 5,              // n-z
    4, 6, 4, 7,                                          // { | } ~
};
constexpr int kOtherWidth = 8;
constexpr int kPadding = 7;
constexpr int kMaxColumn = 1790;

int char_width(char32_t c) {
    // The range test keeps the index within 0 to 94; 'A' (0x41) gives index 33 and width 8.
    if (c >= 0x20 && c <= 0x7E) return kAsciiWidths[c - 0x20];
    return kOtherWidth;
}

}  // namespace

int text_pixel_width(std::string_view text) {
    int widest = 0;
    int line = 0;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0xFFFD;
        std::size_t n = core::decode_utf8_char(text, i, c);
        // Moves on by at least one byte, or undecodable input would keep the loop here forever.
        if (n == 0) n = 1;
        if (c == '\n') {
            widest = std::max(widest, line);
            line = 0;
        } else if (!(c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            line += char_width(c);
        }
        i += n;
    }
    // The last line has no line feed to count it in.
    return std::max(widest, line);
}

int number_pixel_width(double value) {
    // Fixed notation can be long: doubles near 1e-308 need over 300 characters, which 400 holds.
    std::array<char, 400> buf{};
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
    const auto length = ec == std::errc() ? end - buf.data() : 0;
    // 12.5 has four characters and gives 28; a minus sign and the point count like digits.
    return static_cast<int>(length) * 7;
}

// The cap applies after the padding, so content of 1783 pixels or more gives 1790.
int column_pixels(int content_width) { return std::min(content_width + kPadding, kMaxColumn); }

}  // namespace orvo::render
