#pragma once
// Release version texts: their normal form and whether one is newer.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvo::updater {

// Unicode white space trimmed at both ends, then every leading "v" removed.
std::string normalize_version(std::string_view version);

// major.minor.patch of a normal form; the third part is the whole rest, and
// a part that is not a plain (optionally "+"-signed) 32-bit decimal is 0:
// "1.2.3-beta" gives (1, 2, 0).
std::array<std::uint32_t, 3> parse_version(std::string_view normalized);

// Whether `latest` offers an update over `current`: never for equal normal
// forms or a "dev" build, else by the numeric triples.
bool update_available(std::string_view current, std::string_view latest);

}  // namespace orvo::updater
