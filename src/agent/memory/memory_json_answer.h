#pragma once
// The JSON object inside a model's answer to a side call, whatever fences
// or prose surround it.
#include <optional>
#include <string>
#include <string_view>

namespace orvo::agent::memory {

// Trims, strips leading "```json" and "```" fences and trailing "```"
// fences, then gives the text from the first "{" through the brace that
// closes it (braces inside JSON strings, escapes included, do not count).
// None when there is no "{" or the object that starts there never closes;
// a later object is not sought.
std::optional<std::string> extract_json_object(std::string_view answer);

}  // namespace orvo::agent::memory
