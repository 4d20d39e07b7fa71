#pragma once
// Text helpers every layer shares: Unicode white space (the White_Space
// property) with trimming and splitting at it, the lower-casings (ASCII
// only, ASCII with the Kelvin sign for matching, full Unicode), hex digit
// values, and the quoted form of a text in error messages. UTF-8 checks and
// cuts are in core/utf8.h, hex and base64 encodings in core/encoding.h.
//
// Every function takes UTF-8 text; bytes that do not decode are kept as
// they are (and never count as white space).
#include <string>
#include <string_view>
#include <vector>

namespace orvo::core {

// Whether the code point has the Unicode White_Space property.
bool is_unicode_space(char32_t cp);

// `text` without Unicode white space at either end.
std::string_view trim_unicode(std::string_view text);

// A model's answer without the Markdown code fence it may stand in: white
// space trimmed, leading "```json" and "```" marks and trailing "```" marks
// removed, white space trimmed again.
std::string_view strip_code_fence(std::string_view text);

// `text` without spaces and tabs at either end (the optional white space of
// HTTP header values).
std::string_view trim_spaces_and_tabs(std::string_view text);

// The words of `text`: the runs between Unicode white space.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);

// The parts of `text` between the separators, empty ones included: "a..b"
// gives "a", "", "b"; "" gives one empty part.
std::vector<std::string_view> split_at(std::string_view text, char separator);

// `text` with every underscore a space ("read_page" gives "read page").
std::string underscores_to_spaces(std::string_view text);

// `text` with the ASCII letters A-Z lower-cased; every other byte as it is.
std::string ascii_lowercase(std::string_view text);

// Equal but for the letter case of ASCII letters (other bytes compare exactly).
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// Lower-casing for matching against ASCII words: the ASCII letters, and the
// one non-ASCII character whose lower case is an ASCII letter (U+212A KELVIN
// SIGN becomes "k"); everything else as it is.
std::string lowercase_for_match(std::string_view text);

// Full Unicode lower-casing with the C library's case tables (independent of
// the process locale), U+0130 becoming "i" with a combining dot above and a
// capital sigma at the end of a word the final sigma.
std::string lowercase_unicode(std::string_view text);

// The value of a hex digit of either case; -1 for any other byte.
int hex_digit_value(char c);

// `text` quoted as error messages show it: in double quotes, with quotes,
// backslashes, \n, \r, \t and \0 escaped and other control bytes as \u{hh}.
std::string quote_for_message(std::string_view text);

}  // namespace orvo::core
