#pragma once
// UTF-8 checks, cuts and lossy conversion.
//
// Valid UTF-8 here is exactly the well-formed byte sequences of the Unicode
// standard (table 3-7): no overlong forms, no surrogates (U+D800..U+DFFF),
// nothing above U+10FFFF.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::core {

struct Utf8Error {
    // Bytes before the first invalid sequence; they are valid UTF-8.
    std::size_t valid_up_to = 0;
    // Length of the invalid sequence (1 to 3 bytes); none when the text ends
    // inside a sequence that was valid so far.
    std::optional<std::size_t> error_len;
    // "invalid utf-8 sequence of {n} bytes from index {i}" or
    // "incomplete utf-8 byte sequence from index {i}".
    std::string message() const;
};

std::expected<void, Utf8Error> validate_utf8(std::string_view text);

// Length of the well-formed character starting at text[i] (1 to 4), or 0
// when the bytes there are not one.
std::size_t utf8_char_len(std::string_view text, std::size_t i);

// Decodes the character at text[i] into `out`; gives its length, or 0 (and
// leaves `out` alone) when the bytes there are not a well-formed character.
std::size_t decode_utf8_char(std::string_view text, std::size_t i, char32_t& out);

// Appends the UTF-8 form of a code point (a scalar value).
void append_utf8(std::string& out, char32_t cp);

// The largest position not above `pos` that does not fall inside a
// multi-byte character (text.size() when `pos` is past the end).
std::size_t floor_char_boundary(std::string_view text, std::size_t pos);
bool is_valid_utf8(std::string_view text);

// The longest prefix of at most `max_bytes` bytes that does not end inside a
// character.
std::string_view truncate_utf8_bytes(std::string_view text, std::size_t max_bytes);

// The prefix holding the first `max_chars` characters (each invalid sequence
// counting as one, as to_utf8_lossy would write it).
std::string_view truncate_utf8_chars(std::string_view text, std::size_t max_chars);

// `text` with every maximal invalid subpart replaced by U+FFFD, one
// replacement character per subpart (the W3C/WHATWG practice).
std::string to_utf8_lossy(std::string_view text);

}  // namespace orvo::core
