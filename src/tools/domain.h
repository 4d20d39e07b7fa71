#pragma once
// Domain tools: inputs headed by "resource" and "action", and the builder
// that turns a tool's domain definition into its input schema.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.h"

namespace orvo::tools {

// The common head of most tool inputs; each text empty when absent (or
// not a string).
struct DomainInput {
    std::string resource;
    std::string action;
};

DomainInput parse_domain_input(const nlohmann::json& input);

// The resource a tool acts on: the parsed resource when not empty; else the
// action when it is one of `accepted` (then also stored in `input` as
// "resource", when `input` is an object); else "".
std::string resolve_resource_value(const DomainInput& parsed, nlohmann::json& input,
                                   std::span<const std::string_view> accepted);

struct DomainResource {
    std::string name;
    std::vector<std::string> actions;
    std::string description;
};

struct DomainField {
    std::string name;
    std::string type;  // a JSON-schema type name
    std::string description;
    std::vector<std::string> enum_values;
    core::OptionalJson default_value;
    bool required = false;
};

struct DomainDefinition {
    std::string name;
    std::string description;
    std::vector<DomainResource> resources;
    std::vector<DomainField> fields;
    std::vector<std::string> examples;
};

nlohmann::json domain_input_schema(const DomainDefinition& def);

// The agent-to-UI tool's definition and the schema built from it.
DomainDefinition a2ui_domain_definition();
nlohmann::json a2ui_input_schema();

// The component catalog surfaces use unless they name another.
inline constexpr std::string_view kA2uiBasicCatalogUrl = "https://a2ui.org/specification/v0_9/basic_catalog.json";

}  // namespace orvo::tools
