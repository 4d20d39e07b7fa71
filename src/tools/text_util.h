#pragma once
// Small text helpers of the tools component: Unicode lower-casing and
// splitting at Unicode white space.
#include <string>
#include <string_view>
#include <vector>

namespace orvo::tools::detail {

// Full Unicode lower-casing of UTF-8 text (bytes that do not decode are
// kept as they are).
std::string lower_unicode(std::string_view s);

// The words of `s`, split at runs of Unicode white space.
std::vector<std::string_view> split_unicode_whitespace(std::string_view s);

// ASCII-only case-insensitive equality (other bytes compare exactly).
bool eq_ignore_ascii_case(std::string_view a, std::string_view b);

// `s` without Unicode white space at both ends.
std::string_view trim(std::string_view s);

}  // namespace orvo::tools::detail
