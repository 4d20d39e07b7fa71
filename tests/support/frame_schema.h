#pragma once
// A server frame against its schema in the wire contract (contract/frames.json).
#include <nlohmann/json.hpp>

#include <string>

#include "core/json_schema.h"
#include "wire/contract.h"

namespace orvo::test {

// The issues of `frame` ({"type", "data"}) against its type's schema; empty
// when it fits, "no schema" for a type the contract does not list.
inline std::string frame_issues(const nlohmann::json& frame) {
    const auto& contract = wire::contract_document();
    nlohmann::json schema = contract["frames"]["server"].value(frame.value("type", ""), nlohmann::json());
    if (!schema.is_object()) return "no schema";
    schema["definitions"] = contract["definitions"];
    std::string out;
    for (const auto& i : core::validate_json_schema(schema, frame)) out += i.path + ": " + i.message + "; ";
    return out;
}

// The same for a frame given by its type and its data object.
inline std::string frame_issues(const std::string& type, const nlohmann::json& data) {
    return frame_issues(nlohmann::json{{"type", type}, {"data", data}});
}

}  // namespace orvo::test
