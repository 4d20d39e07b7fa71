#pragma once
// The one reader of a workflow definition (one JSON document, stored as
// workflow.json and as a saved workflow's definition text),
// parse_workflow_definition: it reads the text, makes the definition checks
// in a fixed order and, when there are connections, the graph check; the
// first failure is returned.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_value.h"
#include "workflow/error.h"
#include "workflow/records.h"

namespace orvo::workflow {

// Reads and checks a definition. Parse errors carry the reader's message
// and position; check failures are Validation errors.
WorkflowResult<WorkflowDef> parse_workflow_definition(std::string_view text);

// A duration such as "30s", "5m", "1H", "90" or "5 m" in seconds: a number
// (optionally "+") and an optional unit s/m/h in either case. None for an
// empty, zero, negative, fractional or overflowing value or another unit.
std::optional<std::uint64_t> parse_duration(std::string_view text);

// The member `key` of an object `params` as trimmed text; empty when
// params is not an object, the member is absent or not a string.
std::string param_text(const core::OptionalJson& params, std::string_view key);

}  // namespace orvo::workflow
