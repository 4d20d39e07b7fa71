/*
 * Builds the built-in component catalog in two forms and reads catalog documents into their typed
 * form. One form lists each component with the schema of its properties, the other is a JSON
 * Schema that only names and describes the components. The first goes through the same reader as
 * any other catalog document, and the registry then stores the result together with the second
 * under the basic catalog's id. The functions keep no state, so each call builds its result anew.
 */
#include "server/a2ui/a2ui_catalog.h"

#include <nlohmann/json.hpp>

#include "server/a2ui/a2ui_messages.h"

namespace orvo::server::a2ui {

using nlohmann::json;

namespace {

json str() { return {{"type", "string"}}; }
// In nlohmann's braced lists, a list made up only of pairs that start with a string becomes an
// object, and other lists become arrays. So {"content"} passed as `required` turns into
// ["content"], and leaving it out drops the member instead of writing null.
json kind(json properties, json required = nullptr) {
    json k{{"type", "object"}, {"properties", std::move(properties)}};
    if (!required.is_null()) k["required"] = std::move(required);
    return k;
}
// An array whose elements are objects with these properties, none of them required.
json items_of(json props) { return {{"type", "array"}, {"items", kind(std::move(props))}}; }
json strings() { return {{"type", "array"}, {"items", str()}}; }

}  // namespace

// Component names here have to agree with the list in basic_catalog_schema: nothing compares the
// two, so a new component needs an entry in both.
json basic_catalog_document() {
    const json label_value{{"label", str()}, {"value", str()}};
    // The default json type keeps object members sorted by key, so the order of these entries does
    // not show in the output. `children` is typed as an array of strings, not of nested component
    // objects.
    json components{
        {"text", kind({{"content", str()},
                       {"variant",
                        {{"type", "string"},
                         {"enum", {"body", "h1", "h2", "h3", "h4", "h5", "caption", "overline"}}}}},
                      {"content"})},
        {"heading", kind({{"content", str()}, {"level", {{"type", "integer"}, {"minimum", 1}, {"maximum", 6}}}},
                         {"content"})},
        {"button", kind({{"label", str()},
                         {"action", {{"type", "object"}}},
                         {"variant", {{"type", "string"}, {"enum", {"primary", "secondary", "ghost", "danger"}}}}},
                        {"label"})},
        {"input", kind({{"label", str()}, {"placeholder", str()}, {"value", str()}})},
        {"select",
         kind({{"label", str()}, {"options", {{"type", "array"}, {"items", {{"type", "object"}}}}}, {"value", str()}})},
        {"choicePicker", kind({{"label", str()}, {"options", items_of(label_value)}, {"value", str()}})},
        {"toggle", kind({{"label", str()}, {"value", {{"type", "boolean"}}}})},
        {"checkbox", kind({{"label", str()}, {"checked", {{"type", "boolean"}}}}, {"label"})},
        {"slider", kind({{"label", str()},
                         {"min", {{"type", "number"}}},
                         {"max", {{"type", "number"}}},
                         {"step", {{"type", "number"}}},
                         {"value", {{"type", "number"}}}})},
        {"divider", kind(json::object())},
        {"image", kind({{"src", str()}, {"alt", str()}}, {"src"})},
        {"list", kind({{"items", items_of({{"label", str()}, {"secondary", str()}})}}, {"items"})},
        {"tabs", kind({{"tabs", items_of({{"label", str()}, {"id", str()}})}, {"activeTab", str()}}, {"tabs"})},
        {"card", kind({{"title", str()}, {"children", strings()}})},
        {"column", kind({{"children", strings()}, {"gap", str()}})},
        {"row", kind({{"children", strings()}, {"gap", str()}})},
        {"icon", kind({{"name", str()}, {"size", str()}}, {"name"})},
        {"modal", kind({{"title", str()}, {"open", {{"type", "boolean"}}}, {"children", strings()}})},
    };
    // No "theme" or "functions" member is written, so the reader leaves both at their defaults for
    // this catalog.
    return {{"catalogId", kBasicCatalogId}, {"components", std::move(components)}};
}

// Gives each component a description but no property types; those are found only in
// basic_catalog_document.
json basic_catalog_schema() {
    const std::pair<const char*, const char*> kinds[] = {
        {"text", "Display text content (variant: body, h1-h5, caption, overline)"},
        {"heading", "Section heading (h1-h6) \u2014 alias for text with heading variant"},
        {"button", "Clickable button with action (variant: primary, secondary, ghost, danger)"},
        {"input", "Text input field"},
        {"select", "Dropdown selector \u2014 alias for choicePicker"},
        {"choicePicker", "Selection dropdown with label/value options"},
        {"toggle", "Boolean toggle switch \u2014 alias for checkbox"},
        {"checkbox", "Boolean checkbox with label"},
        {"slider", "Numeric slider with min/max/step"},
        {"divider", "Visual separator"},
        {"image", "Image display"},
        {"list", "List of items with label and optional secondary text"},
        {"tabs", "Tabbed container with tab labels and IDs"},
        {"card", "Card container with optional title"},
        {"column", "Vertical layout container"},
        {"row", "Horizontal layout container"},
        {"icon", "Icon display by name"},
        {"modal", "Modal dialog overlay"},
    };
    json properties = json::object();
    // The double braces matter: with a single pair the value would be the array ["description",
    // text] instead of an object.
    for (const auto& [name, description] : kinds) properties[name] = {{"description", description}};
    return {{"$schema", "https://json-schema.org/draft/2020-12/schema"},
            {"title", "Basic A2UI Catalog"},
            {"description", "Standard component types for A2UI v0.9 surfaces"},
            {"type", "object"},
            {"properties", std::move(properties)}};
}

// Stops at the first problem and returns its text. The id is the only required member; members
// that are not looked up here are ignored.
std::expected<ComponentCatalog, std::string> read_component_catalog(const json& doc) {
    if (!doc.is_object()) return std::unexpected("invalid type: expected struct ComponentCatalog");
    ComponentCatalog c;
    auto id = doc.find("catalogId");
    if (id == doc.end()) return std::unexpected("missing field `catalogId`");
    // Null is accepted as absent for the three optional members but not for the id: {"catalogId":
    // null} fails here, while {"catalogId": "x", "functions": null} is read without error.
    if (!id->is_string()) return std::unexpected("invalid type: `catalogId` must be a string");
    c.catalog_id = id->get<std::string>();
    // Components and theme are taken over as they are, with no check of their kind or content.
    if (auto it = doc.find("components"); it != doc.end() && !it->is_null()) c.components = *it;
    if (auto it = doc.find("theme"); it != doc.end() && !it->is_null()) c.theme = *it;
    if (auto it = doc.find("functions"); it != doc.end() && !it->is_null()) {
        if (!it->is_array()) return std::unexpected("invalid type: `functions` must be a sequence");
        std::vector<FunctionDefinition> functions;
        for (const auto& f : *it) {
            // The parser works on text, so each element is written out again first. One bad
            // definition fails the whole catalog.
            auto def = parse_function_definition(f.dump());
            if (!def) return std::unexpected(def.error().text());
            functions.push_back(std::move(*def));
        }
        // Also reached for an empty array, which stores an empty list.
        c.functions = std::move(functions);
    }
    return c;
}

ComponentCatalog load_a2ui_catalog() {
    auto catalog = read_component_catalog(basic_catalog_document());
    // The input is built by this file and not by a user, so a failure is a programming error and
    // is thrown instead of returned.
    if (!catalog) throw std::logic_error("basic catalog JSON is valid: " + catalog.error());
    return std::move(*catalog);
}

// The registry is filled while still mutable and returned as a pointer to const, so holders can
// share it but not add catalogs through it.
std::shared_ptr<const CatalogRegistry> build_catalog_registry() {
    auto registry = std::make_shared<CatalogRegistry>();
    registry->emplace(std::string(kBasicCatalogId), RegisteredCatalog{load_a2ui_catalog(), basic_catalog_schema()});
    return registry;
}

}  // namespace orvo::server::a2ui
