#include "core/utf8.h"

#include <cstdint>

#include <fmt/format.h>

namespace orvo::core {

namespace {

struct Step {
    std::size_t len;  // bytes taken
    bool valid;       // a whole character; otherwise a maximal invalid subpart
    bool truncated;   // invalid only because the text ended
};

// Reads the sequence at `i`. An invalid one is cut where the first byte
// outside its allowed range appears, so that byte starts the next step.
Step step(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<std::uint8_t>(s[i]);
    if (b0 < 0x80) return {1, true, false};
    std::size_t need = 0;
    std::uint8_t lo = 0x80, hi = 0xbf;  // allowed range of the second byte
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        need = 1;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        need = 2;
        if (b0 == 0xe0) lo = 0xa0;  // overlong
        if (b0 == 0xed) hi = 0x9f;  // surrogates
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        need = 3;
        if (b0 == 0xf0) lo = 0x90;  // overlong
        if (b0 == 0xf4) hi = 0x8f;  // above U+10FFFF
    } else {
        return {1, false, false};  // continuation byte, C0, C1 or F5..FF
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return {k, false, true};
        const auto b = static_cast<std::uint8_t>(s[i + k]);
        const std::uint8_t l = k == 1 ? lo : 0x80;
        const std::uint8_t h = k == 1 ? hi : 0xbf;
        if (b < l || b > h) return {k, false, false};
    }
    return {need + 1, true, false};
}

bool is_continuation(char c) { return (static_cast<std::uint8_t>(c) & 0xc0) == 0x80; }

}  // namespace

std::string Utf8Error::message() const {
    if (error_len) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len, valid_up_to);
    return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::expected<void, Utf8Error> validate_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        Step st = step(text, i);
        if (!st.valid) {
            Utf8Error e{.valid_up_to = i};
            if (!st.truncated) e.error_len = st.len;
            return std::unexpected(e);
        }
        i += st.len;
    }
    return {};
}

bool is_valid_utf8(std::string_view text) { return validate_utf8(text).has_value(); }

std::size_t utf8_char_len(std::string_view text, std::size_t i) {
    if (i >= text.size()) return 0;
    Step st = step(text, i);
    return st.valid ? st.len : 0;
}

std::size_t decode_utf8_char(std::string_view text, std::size_t i, char32_t& out) {
    const std::size_t len = utf8_char_len(text, i);
    if (len == 0) return 0;
    const auto b0 = static_cast<std::uint8_t>(text[i]);
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1f) : len == 3 ? (b0 & 0x0f) : (b0 & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<std::uint8_t>(text[i + k]) & 0x3f);
    out = cp;
    return len;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

std::size_t floor_char_boundary(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return text.size();
    while (pos > 0 && is_continuation(text[pos])) --pos;
    return pos;
}

std::string_view truncate_utf8_bytes(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // text[max_bytes] is the first byte left out; unless it continues a
    // character, the cut is on a boundary. Otherwise find the start of that
    // character (at most three bytes back) and cut before it when it is a
    // whole character reaching past the cut. Bytes that were invalid to begin
    // with are cut where they are.
    if (!is_continuation(text[max_bytes])) return text.substr(0, max_bytes);
    for (std::size_t back = 1; back <= 3 && back <= max_bytes; ++back) {
        const std::size_t j = max_bytes - back;
        if (is_continuation(text[j])) continue;
        const Step st = step(text, j);
        if (st.valid && j + st.len > max_bytes) return text.substr(0, j);
        break;
    }
    return text.substr(0, max_bytes);
}

std::string_view truncate_utf8_chars(std::string_view text, std::size_t max_chars) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < max_chars && i < text.size(); ++n) i += step(text, i).len;
    return text.substr(0, i);
}

std::string to_utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        Step st = step(text, i);
        if (st.valid)
            out.append(text.substr(i, st.len));
        else
            out.append("\xEF\xBF\xBD");
        i += st.len;
    }
    return out;
}

}  // namespace orvo::core
