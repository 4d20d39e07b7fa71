#pragma once
// Whether a version offered for an installed item is newer than the one
// installed.
#include <string_view>

namespace orvo::server {

// Both texts read as strict semantic versions (major.minor.patch, numbers
// without leading zeros, an optional "-" pre-release and "+" build
// metadata, nothing else): true when `candidate` is greater than `current`
// by semantic-version precedence, and, only when that finds them equal, by
// their build metadata. When either text is no such version the answer is
// false: a version that cannot be compared is never offered as an update.
bool is_newer_version(std::string_view current, std::string_view candidate);

}  // namespace orvo::server
