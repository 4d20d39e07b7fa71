/*
 * Splits a text into front matter and body by narrowing one view over it, and copies the two parts
 * out only at the end. UTF-8 is checked first, so the later steps work on valid text.
 */
#include "core/front_matter.h"

#include "core/text.h"
#include "core/utf8.h"

namespace orvo::core {

std::expected<FrontMatterParts, std::string> split_front_matter(std::string_view text) {
    if (auto valid = validate_utf8(text); !valid) return std::unexpected("invalid UTF-8: " + valid.error().message());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        const std::size_t len = decode_utf8_char(text, i, cp);
        // Stops at the first character that is not white space; a length of 0 also ends the loop,
        // which could not advance otherwise.
        if (len == 0 || !is_unicode_space(cp)) break;
        i += len;
    }
    std::string_view rest = text.substr(i);
    if (!rest.starts_with("---")) return std::unexpected(std::string("no YAML frontmatter found (must start with ---)"));
    rest.remove_prefix(3);
    // The rest of the opening line goes with it.
    if (const auto nl = rest.find('\n'); nl != std::string_view::npos) rest.remove_prefix(nl + 1);
    // In "---\nname: a\n---\nBody\n" the view now starts at "name", so close is 7. The body is
    // taken from 11, past the line feed and three dashes, and trimmed to "Body".
    const auto close = rest.find("\n---");
    if (close == std::string_view::npos) return std::unexpected(std::string("no closing --- found for frontmatter"));
    FrontMatterParts parts;
    parts.front_matter = std::string(rest.substr(0, close));
    parts.body = std::string(trim_unicode(rest.substr(close + 4)));
    return parts;
}

}  // namespace orvo::core
