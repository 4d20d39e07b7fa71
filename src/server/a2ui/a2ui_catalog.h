#pragma once
// The basic component catalog surfaces name by default: the simplified
// component kinds agents may use, written into the program, and the registry
// start-up builds from it.
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.h"
#include "server/surfaces/function_definition.h"

namespace orvo::server::a2ui {

struct ComponentCatalog {
    std::string catalog_id;
    core::OptionalJson components;
    std::optional<std::vector<FunctionDefinition>> functions;
    core::OptionalJson theme;
};

struct RegisteredCatalog {
    ComponentCatalog catalog;
    core::JsonValue schema;  // the human-readable description of the kinds
};

using CatalogRegistry = std::map<std::string, RegisteredCatalog, std::less<>>;

// The basic catalog document: {"catalogId", "components"} with the eighteen
// kinds and their properties.
nlohmann::json basic_catalog_document();
// Its description document (JSON Schema draft 2020-12 style).
nlohmann::json basic_catalog_schema();

// A catalog object: "catalogId" (required text), "components" and "theme"
// (null is none), "functions" (null or an array of function records); other
// keys skipped. The text says what is wrong.
std::expected<ComponentCatalog, std::string> read_component_catalog(const nlohmann::json& doc);

ComponentCatalog load_a2ui_catalog();
// One entry, under the basic catalog's id.
std::shared_ptr<const CatalogRegistry> build_catalog_registry();

}  // namespace orvo::server::a2ui
