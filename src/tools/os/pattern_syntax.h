#pragma once
// The regular-expression dialect of grep: RE2's syntax, with the classes
// \d, \s and \w (and \D, \S, \W outside brackets) meaning their Unicode
// forms. \b and \B stay ASCII word boundaries (RE2 has no Unicode ones).
#include <string>
#include <string_view>

namespace orvo::tools::os {

// The pattern rewritten for RE2; every other construct is kept as written.
std::string unicode_pattern(std::string_view pattern);

}  // namespace orvo::tools::os
