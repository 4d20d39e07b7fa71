#pragma once
// The process environment as the configuration reads it. Every lookup of
// this subsystem goes through here so that it takes the process-wide
// environment lock.
#include <optional>
#include <string>

namespace orvo::types {

// The raw bytes of a variable, or none when it is unset.
std::optional<std::string> env_raw(const char* name);

// The value when it is set and valid UTF-8; none when it is unset or not
// valid UTF-8 (such a value counts as unset).
std::optional<std::string> env_utf8(const char* name);

}  // namespace orvo::types
