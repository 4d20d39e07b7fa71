/*
 * Cuts one labelled part out of an advisor's Markdown answer. The label is lowered once and tried
 * in three spellings; the search compares in lower case but gives offsets into the original text,
 * so the part keeps the answer's own letters.
 */
#include "agent/routing/advisor_sections.h"

#include <optional>

#include "core/text.h"
#include "core/utf8.h"

namespace orvo::agent::routing {

namespace {

// The length of one character at `i` (an invalid byte counts alone).
std::size_t char_len(std::string_view text, std::size_t i) {
    // A length of 0 would leave the scanning loops below standing still.
    const std::size_t n = core::utf8_char_len(text, i);
    return n == 0 ? 1 : n;
}

// Where `lowered_pattern` first occurs in `text` compared in lower case:
// the start and end of the occurrence in `text` itself.
std::optional<std::pair<std::size_t, std::size_t>> find_ignoring_case(std::string_view text,
                                                                      std::string_view lowered_pattern) {
    if (lowered_pattern.empty()) return std::pair<std::size_t, std::size_t>{0, 0};
    for (std::size_t start = 0; start < text.size(); start += char_len(text, start)) {
        // Lowercasing can change a character's byte length, so the text is folded one character at
        // a time while `end` counts original bytes.
        std::string folded;
        std::size_t end = start;
        while (end < text.size() && folded.size() < lowered_pattern.size()) {
            const std::size_t n = char_len(text, end);
            folded += core::lowercase_unicode(text.substr(end, n));
            end += n;
            if (!lowered_pattern.starts_with(folded)) break;
        }
        if (folded == lowered_pattern) return std::pair{start, end};
    }
    return std::nullopt;
}

}  // namespace

std::string extract_section(std::string_view answer, std::string_view label) {
    const std::string lowered = core::lowercase_unicode(label);
    // The colon form comes first: "**risks**" also matches "**Risks**:" but would leave the colon
    // at the start of the part.
    for (const std::string& pattern : {"**" + lowered + "**:", "**" + lowered + "**", lowered + ":"}) {
        auto found = find_ignoring_case(answer, pattern);
        if (!found) continue;
        std::string_view rest = answer.substr(found->second);
        // For "**Risks**: cost\n**Plan**: go" the rest is " cost\n**Plan**: go", the stop is 5 and
        // the trimmed part is "cost".
        std::size_t stop = rest.find("\n**");
        if (stop == std::string_view::npos) stop = rest.find("\n## ");
        const std::string_view part = core::trim_unicode(rest.substr(0, stop));
        if (!part.empty()) return std::string(part);
    }
    return {};
}

}  // namespace orvo::agent::routing
