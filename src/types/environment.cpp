/*
 * Both lookups end in core::env::get; env_utf8 adds a check that hides ill-formed values, while
 * env_raw passes them on.
 */
#include "types/environment.h"

#include "core/env.h"
#include "core/utf8.h"

namespace orvo::types {

std::optional<std::string> env_raw(const char* name) { return core::env::get(name); }

std::optional<std::string> env_utf8(const char* name) {
    auto v = env_raw(name);
    if (!v || !core::is_valid_utf8(*v)) return std::nullopt;
    return v;
}

}  // namespace orvo::types
