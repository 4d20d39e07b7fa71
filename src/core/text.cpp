/*
 * Trims, splits, lower-cases and quotes UTF-8 text. The functions that decode characters take a
 * length of 0 from decode_utf8_char as a byte that is no character, and keep it as ordinary text.
 * Trimming and splitting return views into the caller's buffer, which must outlive them;
 * lower-casing and quoting build new strings. Lower-casing beyond ASCII draws on a locale that is
 * loaded once, on first use.
 */
#include "core/text.h"

#include <locale.h>
#include <wctype.h>
#include <algorithm>
#include <clocale>
#include <cwctype>

#include "core/utf8.h"

namespace orvo::core {

namespace {

// The C library's Unicode case tables, independent of the process locale.
locale_t utf8_ctype() {
    // Stays null when neither locale can be loaded, so callers must test it; simple_lower then
    // leaves non-ASCII characters unchanged.
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (!l) l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
        return l;
    }();
    return loc;
}

char32_t simple_lower(char32_t cp) {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    locale_t loc = utf8_ctype();
    if (!loc) return cp;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
}

bool is_cased_letter(char32_t cp) {
    locale_t loc = utf8_ctype();
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
    // Past ASCII, being alphabetic is enough, so letters of scripts without case count too.
    return loc && iswalpha_l(static_cast<wint_t>(cp), loc);
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// The range ends at U+200A, so the zero-width space U+200B is not a space here and survives
// trimming.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view strip_code_fence(std::string_view text) {
    // Trimmed first so that the fences sit at the very ends. The json fence is removed before the
    // plain one, which would leave the word "json" behind; other language words stay in the text.
    std::string_view s = trim_unicode(text);
    while (s.starts_with("```json")) s.remove_prefix(7);
    while (s.starts_with("```")) s.remove_prefix(3);
    while (s.ends_with("```")) s.remove_suffix(3);
    return trim_unicode(s);
}

std::string_view trim_unicode(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        char32_t c;
        std::size_t n = decode_utf8_char(s, begin, c);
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
        // The character found must end exactly at end; stray continuation bytes do not and stop
        // the trim. U+3000 is three bytes, so start steps back two and all three go at once.
        if (n == 0 || start + n != end || !is_unicode_space(c)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

std::vector<std::string_view> split_unicode_whitespace(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    std::size_t start = std::string_view::npos;
    while (i < s.size()) {
        char32_t cp = 0;
        std::size_t len = decode_utf8_char(s, i, cp);
        bool space = len != 0 && is_unicode_space(cp);
        // A byte that does not decode becomes part of a word, and the length of 1 keeps the loop
        // moving.
        if (len == 0) len = 1;
        if (space) {
            if (start != std::string_view::npos) {
                words.push_back(s.substr(start, i - start));
                start = std::string_view::npos;
            }
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += len;
    }
    if (start != std::string_view::npos) words.push_back(s.substr(start));
    return words;
}

// Unlike the whitespace split, this keeps empty parts: "a,,b" at a comma gives three, and an empty
// text gives one empty part.
std::vector<std::string_view> split_at(std::string_view s, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto at = s.find(separator);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + 1);
    }
}

std::string underscores_to_spaces(std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '_', ' ');
    return out;
}

std::string_view trim_spaces_and_tabs(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    // Folding ASCII case never changes the byte count, so texts of different length cannot be
    // equal.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

// Folds ASCII letters and the one sign below that stands for a plain k. That sign shrinks from
// three bytes to one, so offsets in the result may not fit the source.
std::string lowercase_for_match(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x84 &&
                   static_cast<unsigned char>(s[i + 2]) == 0xAA) {
            out += 'k';  // U+212A KELVIN SIGN
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string lowercase_unicode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp = 0;
        std::size_t len = decode_utf8_char(s, i, cp);
        if (len == 0) {
            // A byte that does not decode is copied as it is, so broken input passes through
            // without loss.
            out.push_back(s[i]);
            ++i;
            continue;
        }
        if (cp == 0x130) {
            // Capital I with dot above lower-cases to i and a combining dot.
            append_utf8(out, U'i');
            append_utf8(out, 0x307);
        } else if (cp == 0x3A3) {
            // Capital sigma: final form at the end of a word.
            bool before = false;
            // Only the direct neighbours in the source text are looked at: a letter before and
            // none after gives the final form, as in the last letter of "ΟΔΟΣ". A sigma standing
            // alone takes the ordinary form.
            bool after = false;
            if (i > 0) {
                std::size_t j = i;
                // Steps back over continuation bytes to the first byte of the previous character.
                do { --j; } while (j > 0 && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80);
                char32_t prev = 0;
                if (decode_utf8_char(s, j, prev)) before = is_cased_letter(prev);
            }
            if (i + len < s.size()) {
                char32_t next = 0;
                if (decode_utf8_char(s, i + len, next)) after = is_cased_letter(next);
            }
            append_utf8(out, (before && !after) ? 0x3C2 : 0x3C3);
        } else {
            append_utf8(out, simple_lower(cp));
        }
        i += len;
    }
    return out;
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string quote_for_message(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    static constexpr char hex[] = "0123456789abcdef";
                    out += "\\u{";
                    if (c >= 0x10) out += hex[c >> 4];
                    out += hex[c & 0xf];
                    out += '}';
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace orvo::core
