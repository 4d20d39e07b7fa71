/*
 * Lower-cases, splits and compares UTF-8 text. The Unicode functions walk the bytes one decoded
 * character at a time and step over a byte that does not decode as a unit of its own, so they
 * always advance. Case mapping beyond ASCII comes from a C library locale that is opened once and
 * shared.
 */
#include "tools/text_util.h"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

#include "core/utf8.h"
#include "types/text.h"

namespace orvo::tools::detail {
namespace {


// The C library's Unicode case tables, independent of the process locale.
locale_t utf8_ctype() {
    // Opened at the first call and kept for the life of the process. It is null when the system
    // has neither locale; letters beyond ASCII then keep their case.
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

// Serves the sigma rule in lower_unicode. Without a locale only ASCII letters count.
bool is_cased_letter(char32_t cp) {
    locale_t loc = utf8_ctype();
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
    return loc && iswalpha_l(static_cast<wint_t>(cp), loc);
}

}  // namespace

std::string lower_unicode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp = 0;
        std::size_t len = core::decode_utf8_char(s, i, cp);
        if (len == 0) {
            out.push_back(s[i]);
            ++i;
            continue;
        }
        // These two cases come first because simple_lower maps one character to one, without
        // context. This one grows the text: two bytes become three.
        if (cp == 0x130) {
            // Capital I with dot above lower-cases to i and a combining dot.
            core::append_utf8(out, U'i');
            core::append_utf8(out, 0x307);
        } else if (cp == 0x3A3) {
            // Capital sigma: final form at the end of a word.
            bool before = false;
            bool after = false;
            if (i > 0) {
                std::size_t j = i;
                // Steps back over continuation bytes (10xxxxxx) to the start of the previous
                // character. In "ΑΣ" the sigma is at byte 2, so j goes to 1, a continuation byte,
                // and then to 0.
                do { --j; } while (j > 0 && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80);
                char32_t prev = 0;
                if (core::decode_utf8_char(s, j, prev)) before = is_cased_letter(prev);
            }
            if (i + len < s.size()) {
                char32_t next = 0;
                if (core::decode_utf8_char(s, i + len, next)) after = is_cased_letter(next);
            }
            // Only the direct neighbours in the input decide: the last letter of "ΑΣ" becomes the
            // final form 0x3C2, while a sigma standing alone or before a letter becomes 0x3C3.
            core::append_utf8(out, (before && !after) ? 0x3C2 : 0x3C3);
        } else {
            core::append_utf8(out, simple_lower(cp));
        }
        i += len;
    }
    return out;
}

// The results are views into `s` and last only as long as its storage. `start` is npos between
// words, so runs of space and space at either end yield no empty words: "a  b " gives "a" and "b".
// A byte that does not decode belongs to a word.
std::vector<std::string_view> split_unicode_whitespace(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    std::size_t start = std::string_view::npos;
    while (i < s.size()) {
        char32_t cp = 0;
        std::size_t len = core::decode_utf8_char(s, i, cp);
        bool space = len != 0 && types::is_unicode_space(cp);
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

bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Unsigned, so that bytes from 0x80 up stay outside the letter ranges and compare
        // unchanged.
        auto x = static_cast<unsigned char>(a[i]);
        auto y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y) return false;
    }
    return true;
}

std::string_view trim(std::string_view s) { return types::trim_unicode(s); }

}  // namespace orvo::tools::detail
