#pragma once
// The stored JSON text of an entity's operation policies: an object with a
// "default" level and an "operations" map from operation name to level,
// each level one of "always", "approval", "blocked".
#include <optional>
#include <string_view>

#include "tools/operations.h"

namespace orvo::tools {

// The policies the text holds, or nothing when it does not read: not one
// JSON object (white space around it allowed), "default" or "operations"
// given twice, a level that is not one of the three texts, "operations"
// not an object. Other members are skipped; a missing "default" is
// "approval", a missing "operations" none; an operation named twice keeps
// its later level.
std::optional<OperationPolicy> parse_operation_policies(std::string_view text);

// Never fails: no text, or a text that does not read, gives the default
// policies (default "approval", no operations).
OperationPolicy read_operation_policies(std::optional<std::string_view> text);

}  // namespace orvo::tools
