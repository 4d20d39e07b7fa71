/*
 * Works out which resource a call is about when the model leaves it out. An explicit resource
 * wins, then an action that is itself a resource name, then a fixed mapping from actions to
 * resources. The tool's dispatch, approval rule and time-out all rely on this answer, so a change
 * to the mapping shifts all of them together.
 */
#include "tools/agent_tool/agent_resources.h"

#include <array>

#include <nlohmann/json.hpp>

namespace orvo::tools {
namespace {

using nlohmann::json;

// Each name here needs a branch in AgentTool::execute. The size is explicit, so adding a name
// without raising it does not compile.
constexpr std::array<std::string_view, 10> kResources = {"memory",   "task",     "session", "context", "advisors",
                                                         "ask",      "research", "registry", "runs",   "profile"};

bool present(const json& input, const char* key) {
    auto it = input.find(key);
    return it != input.end() && !it->is_null();
}

bool is_one_of(std::string_view s, std::initializer_list<std::string_view> names) {
    for (auto n : names)
        if (s == n) return true;
    return false;
}

}  // namespace

// An action that several resources share, such as "list", is left out and gives "". Others go to
// one owner: "status" and "delete" mean task, so a session status or an agent delete must name its
// resource.
std::string infer_resource_from_action(std::string_view action, const json& input) {
    if (is_one_of(action, {"save", "store", "recall", "search"})) return "memory";
    if (is_one_of(action, {"spawn", "spawn_parallel", "orchestrate", "status", "cancel", "delete"})) return "task";
    // Both task and registry have these actions, so the other members decide. {"action": "create",
    // "name": "x"} is registry, but with a subject it is task; {"action": "update", "name": "x"}
    // is task, as a name alone decides only for create.
    if (action == "create" || action == "update") {
        const bool obj = input.is_object();
        if (obj && (present(input, "automations") || present(input, "add_automations") ||
                    present(input, "remove_automations") || present(input, "agent_md") || present(input, "agent_json")))
            return "registry";
        if (obj && action == "create" && present(input, "name") && !present(input, "subject")) return "registry";
        return "task";
    }
    if (is_one_of(action, {"query", "history"})) return "session";
    if (is_one_of(action, {"reset", "compact", "summary"})) return "context";
    if (is_one_of(action, {"prompt", "select", "confirm"})) return "ask";
    if (is_one_of(action,
                  {"info", "install", "reload", "repair", "setup", "stats", "activate", "deactivate", "delegate"}))
        return "registry";
    if (is_one_of(action, {"research", "deep_research", "submit_findings"})) return "research";
    if (action == "deliberate") return "advisors";
    if (action == "open_billing") return "profile";
    return {};
}

std::string agent_call_resource(const json& input) {
    if (!input.is_object()) return {};
    std::string action;
    if (auto it = input.find("action"); it != input.end() && it->is_string()) action = it->get<std::string>();
    // An unknown resource name is returned as it stands and left to the caller to refuse. A
    // non-string or empty one falls through to the action.
    if (auto it = input.find("resource"); it != input.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
        return it->get<std::string>();
    for (auto name : kResources)
        if (action == name) return std::string(name);
    return infer_resource_from_action(action, input);
}

}  // namespace orvo::tools
