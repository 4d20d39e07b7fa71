/*
 * Checks a request body and turns it into pairs of interface name and tool code, without touching
 * the store. The first failed check returns its error, so a partly read list is not handed back.
 */
#include "server/workflows/tool_binding_entries.h"
#include "wire/requests.h"

#include <nlohmann/json.hpp>

namespace orvo::server {

namespace {

// The member when it is a JSON string.
const nlohmann::json* string_member(const nlohmann::json& object, const char* key) {
    // The pointer refers into the given object and is valid only as long as that object is
    // unchanged.
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? &*it : nullptr;
}

}  // namespace

WorkflowResult<std::vector<db::ToolBindingEntry>> read_tool_binding_entries(const nlohmann::json& body) {
    if (!body.is_object()) return std::unexpected(WorkflowError::invalid_input("bindings array required"));
    auto list = body.find(wire::update_workflow_bindings::bindings);
    // An empty array passes and gives an empty list.
    if (list == body.end() || !list->is_array())
        return std::unexpected(WorkflowError::invalid_input("bindings array required"));
    std::vector<db::ToolBindingEntry> entries;
    entries.reserve(list->size());
    for (const auto& element : *list) {
        // An element that is no object is reported as a missing interface name, before any member
        // is looked up.
        const nlohmann::json* name = element.is_object() ? string_member(element, "interfaceName") : nullptr;
        if (!name) return std::unexpected(WorkflowError::invalid_input("interfaceName required"));
        const nlohmann::json* tool = string_member(element, "tool");
        // When both members are strings, "tool" wins.
        if (!tool) tool = string_member(element, "toolCode");
        if (!tool) return std::unexpected(WorkflowError::invalid_input("tool required"));
        entries.push_back({name->get<std::string>(), tool->get<std::string>()});
    }
    return entries;
}

}  // namespace orvo::server
