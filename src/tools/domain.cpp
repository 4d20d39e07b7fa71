#include "tools/domain.h"

#include <algorithm>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

namespace orvo::tools {

using nlohmann::json;

DomainInput parse_domain_input(const json& input) {
    DomainInput d;
    if (!input.is_object()) return d;
    if (auto it = input.find("resource"); it != input.end() && it->is_string()) d.resource = it->get<std::string>();
    if (auto it = input.find("action"); it != input.end() && it->is_string()) d.action = it->get<std::string>();
    return d;
}

std::string resolve_resource_value(const DomainInput& parsed, json& input, std::span<const std::string_view> accepted) {
    if (!parsed.resource.empty()) return parsed.resource;
    if (std::find(accepted.begin(), accepted.end(), parsed.action) != accepted.end()) {
        if (input.is_object()) input["resource"] = parsed.action;
        return parsed.action;
    }
    return {};
}

namespace {

std::string join(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (const auto& s : items) {
        if (!out.empty()) out.append(sep);
        out.append(s);
    }
    return out;
}

}  // namespace

json domain_input_schema(const DomainDefinition& def) {
    json required = json::array({"action"});
    json properties = json::object();
    if (def.resources.size() > 1) {
        std::vector<std::string> names;
        for (const auto& r : def.resources) names.push_back(r.name);
        properties["resource"] = {{"type", "string"},
                                  {"description", "Resource type: " + join(names, ", ")},
                                  {"enum", names}};
        required.push_back("resource");
    }
    std::set<std::string> action_set;
    for (const auto& r : def.resources) action_set.insert(r.actions.begin(), r.actions.end());
    std::vector<std::string> actions(action_set.begin(), action_set.end());  // byte order
    properties["action"] = {{"type", "string"},
                            {"description", "Action to perform: " + join(actions, ", ")},
                            {"enum", actions}};
    for (const auto& f : def.fields) {
        json p = {{"type", f.type}, {"description", f.description}};
        if (!f.enum_values.empty()) p["enum"] = f.enum_values;
        if (f.default_value) p["default"] = *f.default_value;
        properties[f.name] = std::move(p);
        if (f.required) required.push_back(f.name);
    }
    return {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
}

DomainDefinition a2ui_domain_definition() {
    DomainDefinition d;
    d.name = "a2ui";
    d.resources = {{"surface",
                    {"create", "update_components", "update_data", "navigate", "delete", "list"},
                    "A2UI rendering surface (panel, window, overlay)"}};
    auto field = [](std::string name, std::string type, std::string desc, std::vector<std::string> enums = {},
                    std::optional<json> def = std::nullopt) {
        return DomainField{std::move(name), std::move(type), std::move(desc), std::move(enums), std::move(def), false};
    };
    d.fields = {
        field("agent_id", "string", "Agent that owns the surface (auto-resolved from session if omitted)"),
        field("view_id", "string", "View identifier from views.json", {}, json("default")),
        field("surface_id", "string", "Target surface ID (agent:{agent_id}:{view_id})"),
        field("surface_type", "string", "Surface display mode", {"panel", "window", "overlay"}, json("panel")),
        field("catalog_id", "string", "Component catalog to use", {}, json(std::string(kA2uiBasicCatalogUrl))),
        field("theme", "object", "Optional theme overrides"),
        field("components", "array", "Flat adjacency list of A2UI components"),
        field("path", "string", "JSON Pointer path for data model update (e.g. /users/0/name)"),
        field("value", "string", "Value for data model update (any JSON value)"),
        field("target_view", "string", "Target view ID for navigate action"),
        field("params", "object", "Parameters to pass to the target view (injected as data model)"),
        field("views_json", "object", "Views definition object (auto-resolved from agent if omitted)"),
    };
    return d;
}

json a2ui_input_schema() { return domain_input_schema(a2ui_domain_definition()); }

}  // namespace orvo::tools
