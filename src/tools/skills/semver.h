#pragma once
// Semantic versions and version requirements as skills use them.
#include <optional>
#include <string>
#include <string_view>

namespace orvo::tools {

// Whether `version` (a strict MAJOR.MINOR.PATCH[-pre][+build]) meets
// `requirement` (comma-separated comparators or a lone wildcard). None when
// either text does not parse; `version_parses` tells which.
std::optional<bool> version_meets(std::string_view version, std::string_view requirement);
bool version_parses(std::string_view version);
bool requirement_parses(std::string_view requirement);

}  // namespace orvo::tools
