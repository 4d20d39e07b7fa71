#pragma once
// One function of the agent-to-UI component catalog, read strictly: the
// keys "name" (a string), "description" (a string, absent or null for none),
// "parameters" (any value, null included, kept as it is) and "returnType"
// (one of the seven words), in any order; any other key, a key given twice
// or a required key missing fails the whole record with one message.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_reader.h"
#include "core/json_value.h"

namespace orvo::server {

enum class FunctionReturnType : std::uint8_t { String, Number, Boolean, Array, Object, Any, Void };

// "string", "number", "boolean", "array", "object", "any", "void".
std::string_view to_string(FunctionReturnType type);

struct FunctionDefinition {
    std::string name;
    std::optional<std::string> description;
    core::JsonValue parameters;
    FunctionReturnType return_type = FunctionReturnType::Any;
    bool operator==(const FunctionDefinition&) const = default;
};

// Reads one record from the reader's next value (a JSON object).
core::JsonResult<FunctionDefinition> read_function_definition(core::JsonReader& reader);
// The whole text as one record.
core::JsonResult<FunctionDefinition> parse_function_definition(std::string_view text);

}  // namespace orvo::server
