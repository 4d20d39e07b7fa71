/*
 * Reduces an address to a comparison key through plain text edits, without parsing it as a URL,
 * and separately builds the JSON schema for extracted claims. The key is trimmed and lower-cased
 * first, so the later prefix tests need only one spelling of each prefix.
 */
#include "tools/deep_research/url_key.h"

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace orvo::tools::deep_research {

namespace {

std::string unicode_trim_lower(std::string_view text) {
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    std::int32_t begin = 0;
    std::int32_t end = u.length();
    while (begin < end) {
        const UChar32 c = u.char32At(begin);
        if (!u_isUWhiteSpace(c)) break;
        begin += U16_LENGTH(c);
    }
    while (end > begin) {
        // Positions count UTF-16 units. char32At gives the whole code point even when the index
        // falls on its second half, and U16_LENGTH then steps over both halves, so a pair is not
        // split.
        const UChar32 c = u.char32At(end - 1);
        if (!u_isUWhiteSpace(c)) break;
        end -= U16_LENGTH(c);
    }
    icu::UnicodeString part(u, begin, end - begin);
    part.toLower(icu::Locale::getRoot());
    std::string out;
    part.toUTF8String(out);
    return out;
}

bool starts_with_remove(std::string& s, std::string_view prefix) {
    if (!s.starts_with(prefix)) return false;
    s.erase(0, prefix.size());
    return true;
}

}  // namespace

std::string normalize_url(std::string_view url) {
    std::string s = unicode_trim_lower(url);
    if (auto hash = s.find('#'); hash != std::string::npos) s.resize(hash);
    if (!starts_with_remove(s, "https://")) starts_with_remove(s, "http://");
    starts_with_remove(s, "www.");
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

nlohmann::json extract_output_schema(std::uint64_t max_claims) {
    nlohmann::json claim = {
        {"type", "object"},
        {"required", {"claim", "quote", "importance"}},
        {"additionalProperties", false},
        {"properties",
         {{"claim", {{"type", "string"}}},
          {"quote", {{"type", "string"}, {"minLength", 1}}},
          {"importance", {{"enum", {"central", "supporting", "tangential"}}}}}},
    };
    // A publish date may be left out, since only the claims and the source quality are required.
    return {
        {"type", "object"},
        {"required", {"claims", "sourceQuality"}},
        {"additionalProperties", false},
        {"properties",
         {{"sourceQuality", {{"enum", {"primary", "secondary", "blog", "forum", "unreliable"}}}},
          {"publishDate", {{"type", "string"}}},
          {"claims", {{"type", "array"}, {"maxItems", max_claims}, {"items", std::move(claim)}}}}},
    };
}

}  // namespace orvo::tools::deep_research
