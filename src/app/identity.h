#pragma once
// Who this program is: the name, version and identifier of the package.
#include <string_view>

namespace orvo::app {

inline constexpr std::string_view kProductName = "Orvo";
inline constexpr std::string_view kVersion = "0.12.14";
inline constexpr std::string_view kIdentifier = "dev.orvoai.orvo";

}  // namespace orvo::app
