/*
 * Rebuilds a workflow binding as a JSON tree and prints it as one string. Inputs, activities and
 * connections are each converted into their own container first, then moved into the enclosing
 * object together with the budget and fixed entries. Optional values that are absent lose their
 * key instead of being written as null.
 */
#include "qapp/agent/binding_workflow.h"

#include <nlohmann/json.hpp>

#include "core/json_write.h"

namespace orvo::qapp::agent {

namespace {

nlohmann::json texts(const std::vector<std::string>& v) { return nlohmann::json(v); }

// Branches are left out when there are none, whereas skills, mcps, cmds and steps are written even
// when empty, as [].
nlohmann::json activity_json(const AgentActivity& a) {
    nlohmann::json j = nlohmann::json::object();
    j["id"] = a.id;
    j["type"] = a.type;
    j["intent"] = a.intent;
    if (a.label) j["label"] = *a.label;
    if (!a.branches.empty()) {
        nlohmann::json branches = nlohmann::json::array();
        for (const auto& b : a.branches) {
            // The doubled braces matter: the inner pair is a key and its value, the outer pair
            // makes the object around it.
            nlohmann::json bj = {{"label", b.label}};
            if (b.next_id) bj["nextId"] = *b.next_id;
            branches.push_back(std::move(bj));
        }
        j["branches"] = std::move(branches);
    }
    j["skills"] = texts(a.skills);
    j["mcps"] = texts(a.mcps);
    j["cmds"] = texts(a.cmds);
    j["model"] = a.model;
    j["steps"] = texts(a.steps);
    if (a.params) j["params"] = *a.params;
    j["token_budget"] = {{"max", a.token_budget.max}};
    // fallback_text gives the lower-case form, so a default on_error is written as
    // {"fallback":"notify_owner","retry":1}.
    j["on_error"] = {{"retry", a.on_error.retry}, {"fallback", std::string(fallback_text(a.on_error.fallback))}};
    return j;
}

}  // namespace

std::string binding_to_workflow_json(const WorkflowBinding& binding, std::string_view binding_name) {
    nlohmann::json inputs = nlohmann::json::object();
    // The type is "string" whatever the value holds, and the default keeps its own JSON type: an
    // input n of 3 becomes "n":{"default":3,"type":"string"}.
    for (const auto& [key, value] : binding.inputs) inputs[key] = {{"type", "string"}, {"default", value.get()}};
    nlohmann::json activities = nlohmann::json::array();
    for (const auto& a : binding.activities) activities.push_back(activity_json(a));
    nlohmann::json connections = nlohmann::json::array();
    for (const auto& c : binding.connections) {
        nlohmann::json cj = {{"from", c.from}, {"to", c.to}};
        if (c.label) cj["label"] = *c.label;
        connections.push_back(std::move(cj));
    }
    // The three containers are moved from here and must not be read afterwards. The dependency
    // lists are spelled as array() so that they print as [] and not as null.
    nlohmann::json def = {
        {"version", "1.0"},
        {"id", std::string(binding_name)},
        {"name", std::string(binding_name)},
        {"inputs", std::move(inputs)},
        {"activities", std::move(activities)},
        {"connections", std::move(connections)},
        {"budget", {{"total_per_run", binding.budget.total_per_run}, {"cost_estimate", binding.budget.cost_estimate}}},
        {"dependencies", {{"skills", nlohmann::json::array()}, {"workflows", nlohmann::json::array()}}},
    };
    return core::dump_json(def);
}

}  // namespace orvo::qapp::agent
