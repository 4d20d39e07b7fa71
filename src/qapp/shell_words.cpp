/*
 * Splits a command line into words in one forward pass, without running a shell. split_posix gives
 * either all the words or nothing, and on nothing split_plugin_command starts again from the whole
 * line with the plain white space split.
 */
#include "qapp/shell_words.h"

#include <optional>

#include "core/text.h"

namespace orvo::qapp {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

std::optional<std::vector<std::string>> split_posix(std::string_view s) {
    std::vector<std::string> words;
    std::string word;
    // Kept apart from word.empty() because a pair of quotes with nothing between them is a word
    // too: "a '' b" gives three words, the second empty.
    bool in_word = false;
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const char c = s[i];
        if (!in_word) {
            if (is_blank(c)) {
                ++i;
                continue;
            }
            // Tested only outside a word, so "a#b" stays whole. The line feed that ends the
            // comment is left for the blank test above.
            if (c == '#') {
                while (i < n && s[i] != '\n') ++i;
                continue;
            }
        }
        if (is_blank(c)) {
            words.push_back(std::move(word));
            word.clear();
            in_word = false;
            ++i;
            continue;
        }
        in_word = true;
        if (c == '\'') {
            const auto end = s.find('\'', i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            // Appended to the current word, not made a new one: a'b c'd gives the single word "ab
            // cd".
            word.append(s.substr(i + 1, end - i - 1));
            i = end + 1;
        } else if (c == '"') {
            ++i;
            bool closed = false;
            while (i < n) {
                const char d = s[i];
                if (d == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (d == '\\') {
                    if (i + 1 >= n) return std::nullopt;
                    const char e = s[i + 1];
                    // Nothing is added, but the step of two below still passes over both
                    // characters, which joins the lines.
                    if (e == '\n') {
                    } else if (e == '"' || e == '$' || e == '`' || e == '\\') {
                        word.push_back(e);
                    } else {
                        word.push_back('\\');
                        word.push_back(e);
                    }
                    i += 2;
                    continue;
                }
                word.push_back(d);
                ++i;
            }
            if (!closed) return std::nullopt;
        } else if (c == '\\') {
            if (i + 1 >= n) return std::nullopt;
            if (s[i + 1] != '\n') word.push_back(s[i + 1]);
            i += 2;
        } else {
            word.push_back(c);
            ++i;
        }
    }
    // The last word has no blank after it to push it.
    if (in_word) words.push_back(std::move(word));
    return words;
}

}  // namespace

std::vector<std::string> split_at_white_space(std::string_view s) {
    std::vector<std::string> words;
    for (auto w : core::split_unicode_whitespace(s)) words.emplace_back(w);
    return words;
}

std::vector<std::string> split_plugin_command(std::string_view line) {
    // "don't stop" has an open quote, so it comes back as "don't" and "stop".
    if (auto words = split_posix(line)) return std::move(*words);
    return split_at_white_space(line);
}

}  // namespace orvo::qapp
