#pragma once
// A JSON Schema validator (draft-07 rules) over nlohmann::json.
//
//   auto issues = validate_json_schema(schema, value);
//   for (auto& i : issues) log(i.path + ": " + i.message);
//
// Every failed check is reported, each with the JSON Pointer (RFC 6901) of
// the place in the value where it failed ("" for the value itself), depth
// first in a fixed keyword order, so the same input always gives the same
// list. A schema that is not well formed gives one issue at "/":
// "Failed to compile JSON schema: ...". Annotations and unknown keywords
// (title, description, default, format, ...) are ignored; `$ref` reaches
// "#" and JSON Pointers into the same document ("#/definitions/x").
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvo::core {

struct SchemaIssue {
    std::string path;  // JSON Pointer of the value's failing place
    std::string message;

    bool operator==(const SchemaIssue&) const = default;
};

std::vector<SchemaIssue> validate_json_schema(const nlohmann::json& schema, const nlohmann::json& value);

// The first problem of the schema's shape, or "" when it is well formed.
std::string check_json_schema(const nlohmann::json& schema);

// "~" as "~0" and "/" as "~1".
std::string json_pointer_segment(const std::string& key);

}  // namespace orvo::core
