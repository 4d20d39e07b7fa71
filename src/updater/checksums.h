#pragma once
// A release's checksums.txt: lines of a hexadecimal SHA-256 digest and a
// file name separated by white space (further fields ignored).
#include <optional>
#include <string>
#include <string_view>

namespace orvo::updater {

// The digest (lower case) given for `asset_name`; the first line naming it
// wins. None when no line names it or its digest is not 64 hex digits.
std::optional<std::string> digest_for_asset(std::string_view checksums, std::string_view asset_name);

}  // namespace orvo::updater
