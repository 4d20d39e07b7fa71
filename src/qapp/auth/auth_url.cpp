/*
 * Picks a sign-in URL out of output that may still be arriving. Text is split into words that are
 * views into it, so comparing where the last word ends with where the text ends shows whether that
 * word could still grow.
 */
#include "qapp/auth/auth_url.h"

#include <vector>

#include "core/text.h"

namespace orvo::qapp {

namespace {

std::string_view stripped(std::string_view word) {
    auto strip = [](char c) { return c == '"' || c == '\'' || c == '<' || c == '>'; };
    while (!word.empty() && strip(word.front())) word.remove_prefix(1);
    while (!word.empty() && strip(word.back())) word.remove_suffix(1);
    return word;
}

bool url_like(std::string_view word) {
    const auto w = stripped(word);
    return w.starts_with("http://") || w.starts_with("https://");
}

// Whether something (white space) follows the last word of the text; the
// words are views into it.
bool last_word_closed(std::string_view text, const std::vector<std::string_view>& words) {
    // In a text ending "URL\n" the last word stops one byte before the end, so it is closed;
    // without the newline both ends coincide.
    return words.empty() || words.back().data() + words.back().size() != text.data() + text.size();
}

}  // namespace

std::optional<std::string> extract_auth_url(std::string_view text, bool accept_trailing) {
    const auto words = core::split_unicode_whitespace(text);
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (!url_like(words[i])) continue;
        const bool complete = accept_trailing || i + 1 < words.size() || last_word_closed(text, words);
        // An incomplete word is by definition the last one, so no later URL is missed by returning
        // here.
        if (!complete) return std::nullopt;
        return std::string(stripped(words[i]));
    }
    return std::nullopt;
}

bool has_pending_auth_url(std::string_view text) {
    const auto words = core::split_unicode_whitespace(text);
    // Looks at the last word alone, even when an earlier complete URL exists.
    return !words.empty() && url_like(words.back()) && !last_word_closed(text, words);
}

}  // namespace orvo::qapp
