#pragma once
// Optional texts as JSON values.
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace orvo::core {

// A text as a JSON string, or null where there is none.
nlohmann::json text_or_null(const std::optional<std::string>& text);

}  // namespace orvo::core
