/*
 * Merges a run's inputs from layers of JSON, member by member at the top level; a nested object is
 * replaced whole, not merged. Building and filling share one helper and differ in its keep flag.
 */
#include "server/workflows/run_inputs.h"

#include <nlohmann/json.hpp>

#include "qapp/agent/agent_records.h"

namespace orvo::server {

using nlohmann::json;

namespace {

bool system_member(std::string_view name) { return name.starts_with('_'); }

// Sets the members of `layer` (when an object) on `inputs`; with `keep`,
// members `inputs` already has stay as they are.
void lay_over(json& inputs, const json& layer, bool keep) {
    // A discarded parse result and null are not objects, so empty or unreadable saved text changes
    // nothing.
    if (!layer.is_object()) return;
    for (const auto& [name, value] : layer.items()) {
        if (system_member(name) || (keep && inputs.contains(name))) continue;
        inputs[name] = value;
    }
}

json saved_values(std::string_view saved) {
    if (saved.empty()) return json();
    return json::parse(saved, nullptr, false);
}

}  // namespace

json binding_inputs(const qapp::agent::WorkflowBinding& binding, std::string_view saved, const json& overlay) {
    json inputs = json::object();
    for (const auto& [name, value] : binding.inputs) {
        if (!system_member(name)) inputs[name] = *value;
    }
    // The order sets the precedence: default 1, saved 2 and overlay 3 for one name give 3.
    lay_over(inputs, saved_values(saved), false);
    lay_over(inputs, overlay, false);
    return inputs;
}

void fill_saved_inputs(json& inputs, std::string_view saved) {
    if (inputs.is_object()) lay_over(inputs, saved_values(saved), true);
}

}  // namespace orvo::server
