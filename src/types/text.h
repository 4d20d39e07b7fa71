#pragma once
// Small UTF-8 text helpers used by the shared types and the configuration.
#include <cstddef>
#include <string>
#include <string_view>

namespace orvo::types {

bool is_valid_utf8(std::string_view s);

// `s` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

// Whether `c` is a character of the Unicode White_Space property.
bool is_unicode_space(char32_t c);

// `s` without Unicode white space at either end (valid UTF-8 expected;
// bytes that do not decode are kept).
std::string_view trim_unicode(std::string_view s);

// The largest position not above `pos` that does not fall inside a
// multi-byte character of `s`.
std::size_t floor_char_boundary(std::string_view s, std::size_t pos);

}  // namespace orvo::types
