// The registry's update action: the call's members read into one update of
// an existing agent, the answer its change list.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "tools/agent_tool/agent_registry.h"
#include "tools/agent_tool/agent_tool.h"
#include "tools/agent_tool/automation_texts.h"
#include "tools/agent_tool/automations.h"
#include "tools/error_hints.h"

namespace orvo::tools {
namespace {

using nlohmann::json;

// Returns a pointer into `input`, valid as long as that object lives and is not changed. A member
// of another type gives null, so registry_update treats it as not given instead of refusing the
// call.
const json* member(const json& input, const char* key, json::value_t type) {
    auto it = input.find(key);
    if (it == input.end() || it->type() != type) return nullptr;
    return &*it;
}

// The trigger members of an automation change read as the create action
// reads them (so an unreadable schedule or an event without sources is
// refused the same way); none when no trigger member was given.
std::expected<std::optional<std::string>, std::string> edited_trigger(const std::string& name, const json& edit) {
    // Three of the members count only as strings. Sources count in any form but null, which leaves
    // it to the conversion to judge them.
    const bool schedule = edit.contains("schedule") && edit["schedule"].is_string();
    const bool interval = edit.contains("interval") && edit["interval"].is_string();
    const bool sources = edit.contains("sources") && !edit["sources"].is_null();
    const bool trigger = edit.contains("trigger") && edit["trigger"].is_string();
    if (!schedule && !interval && !sources && !trigger) return std::nullopt;
    // Builds a one-item automation list, runs it through the conversion and takes the resulting
    // trigger back out under the same name. The window is copied along but was not among the tests
    // above: an edit with a window alone returns none and leaves the trigger unchanged.
    json item = json::object();
    item["name"] = name;
    for (const char* key : {"schedule", "interval", "sources", "trigger", "window"})
        if (edit.contains(key)) item[key] = edit[key];
    auto section = automations_to_workflows(json::array({item}));
    if (!section) return std::unexpected(section.error());
    return (*section)["workflows"][name]["trigger"].dump();
}

std::expected<std::optional<std::string>, std::string> workflows_of(const json& items) {
    // An empty list becomes an empty set of workflows. This matters for `automations`, where it is
    // passed on as a replacement; `add_automations` is tested for emptiness before it gets here.
    if (items.empty()) return std::string("{}");
    auto section = automations_to_workflows(items);
    if (!section) return std::unexpected(section.error());
    return (*section)["workflows"].dump();
}

}  // namespace

// Collects the whole call into one RegistryUpdate and hands it over in a single call at the end.
// Every refusal on the way returns before that, so a bad automation in the call leaves the agent
// untouched, including the members that were read correctly.
ToolResult registry_update(AgentRegistry& registry, const json& input) {
    auto name = nonempty_input_text(input, "name");
    if (!name)
        return tool_result_error(missing_param_error(
            "update", "name", R"(agent(resource: "registry", action: "update", name: "my-agent", description: "Updated description"))"));
    RegistryUpdate u;
    u.name = *name;
    u.new_name = nonempty_input_text(input, "new_name");
    // A new name equal to the given one is not checked, so repeating the current name does not
    // cause a refusal.
    if (u.new_name && *u.new_name != *name)
        if (auto refusal = agent_name_refusal(*u.new_name)) return tool_result_error("Cannot rename: " + *refusal);
    u.description = nonempty_input_text(input, "description");
    if (auto md = nonempty_input_text(input, "agent_md")) u.agent_md = agent_md_line_breaks(*md);
    if (auto* v = member(input, "input_values", json::value_t::object)) u.input_values = v->dump();
    if (auto* v = member(input, "inputs", json::value_t::array)) u.inputs = v->dump();
    u.toggle = input_text(input, "toggle_automation");
    // Without a string name there is no automation to address, and the whole member is ignored.
    if (auto* e = member(input, "update_automation", json::value_t::object); e && e->contains("name") &&
                                                                          (*e)["name"].is_string()) {
        AutomationEdit edit;
        edit.name = (*e)["name"].get<std::string>();
        edit.description = input_text(*e, "description");
        // Any JSON type is passed on as text. An explicit null becomes the text "null", which
        // stays distinct from an edit that has no emit at all.
        if (e->contains("emit")) edit.emit = (*e)["emit"].dump();
        if (auto* s = member(*e, "steps", json::value_t::array)) edit.activities = steps_to_activities(*s).dump();
        auto trigger = edited_trigger(edit.name, *e);
        if (!trigger) return tool_result_error(trigger.error());
        // Still empty when no trigger member was given, so an edit of the description alone does
        // not carry a trigger.
        edit.trigger = std::move(*trigger);
        u.edit = std::move(edit);
    }
    if (auto* r = member(input, "remove_automations", json::value_t::array))
        for (const auto& n : *r)
            if (n.is_string()) u.remove.push_back(n.get<std::string>());
    // An empty array has a meaning here, unlike in `add_automations` below: it sets replace_all to
    // "{}" instead of leaving it unset.
    if (auto* a = member(input, "automations", json::value_t::array)) {
        auto section = workflows_of(*a);
        if (!section) return tool_result_error(section.error());
        u.replace_all = std::move(*section);
    }
    if (auto* a = member(input, "add_automations", json::value_t::array); a && !a->empty()) {
        auto section = workflows_of(*a);
        if (!section) return tool_result_error(section.error());
        u.add = std::move(*section);
    }
    auto updated = registry.update(u);
    if (!updated) return tool_result_error(updated.error());
    // An update that changes nothing is a normal answer, not an error.
    if (updated->changes.empty()) return tool_result_ok("No changes made to agent '" + updated->name + "'.");
    return tool_result_ok(fmt::format("Updated agent '{}' (id: {}):\n- {}", updated->name, updated->id,
                                      fmt::join(updated->changes, "\n- ")));
}

}  // namespace orvo::tools
