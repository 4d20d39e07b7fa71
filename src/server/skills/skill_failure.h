#pragma once
// What a skill route can fail with: a shared error (answered by its kind),
// or a change refused because it clashes with what is there (409).
#include <expected>
#include <string>
#include <variant>

#include "types/error.h"

namespace orvo::server {

struct SkillConflict {
    std::string message;
};

using SkillFailure = std::variant<types::CoreError, SkillConflict>;

template <class T>
using SkillResult = std::expected<T, SkillFailure>;

}  // namespace orvo::server
