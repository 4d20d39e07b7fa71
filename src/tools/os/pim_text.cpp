#include "tools/os/pim_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace orvo::tools::os {
namespace {

// Case-folded, decomposed, combining marks dropped.
icu::UnicodeString folded(std::string_view text, bool strip_marks) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    s.foldCase();
    if (!strip_marks) return s;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) return s;
    icu::UnicodeString decomposed = nfd->normalize(s, status);
    if (U_FAILURE(status)) return s;
    icu::UnicodeString out;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) out.append(c);
        i += U16_LENGTH(c);
    }
    return out;
}

}  // namespace

std::optional<std::string> pim_param(const PimParams& params, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) {
        for (auto it = params.rbegin(); it != params.rend(); ++it) {
            if (it->first == key) return it->second;
        }
    }
    return std::nullopt;
}

std::string pim_text(const PimParams& params, std::initializer_list<std::string_view> keys) {
    return pim_param(params, keys).value_or("");
}

std::optional<long long> pim_number(const PimParams& params, std::string_view key) {
    const auto text = pim_param(params, {key});
    if (!text) return std::nullopt;
    const std::string t = trim_text(*text);
    long long value = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (ec != std::errc() || end != t.data() + t.size() || t.empty()) return std::nullopt;
    return value;
}

bool same_name(std::string_view a, std::string_view b) { return folded(a, true) == folded(b, true); }
bool same_name_case(std::string_view a, std::string_view b) { return folded(a, false) == folded(b, false); }

std::string trim_text(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

std::string single_line(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += ' ';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += ", ";
        } else if (c == '\t') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return trim_text(out);
}

}  // namespace orvo::tools::os
