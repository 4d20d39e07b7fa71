#include "tools/agent_tool/agent_tool.h"

#include <array>

#include <nlohmann/json.hpp>

#include "tools/os/os_input.h"

namespace orvo::tools {
namespace {

using nlohmann::json;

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

std::string infer_resource_from_action(std::string_view action, const json& input) {
    if (is_one_of(action, {"save", "store", "recall", "search"})) return "memory";
    if (is_one_of(action, {"spawn", "spawn_parallel", "orchestrate", "status", "cancel", "delete"})) return "task";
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

bool agent_input_is_read_only(const json& input) {
    if (!input.is_object()) return false;
    std::string action;
    if (auto it = input.find("action"); it != input.end() && it->is_string()) action = it->get<std::string>();
    std::string resource;
    if (auto it = input.find("resource"); it != input.end() && it->is_string()) resource = it->get<std::string>();
    if (resource.empty()) resource = infer_resource_from_action(action, input);
    if (resource == "task") return is_one_of(action, {"list", "status"});
    if (resource == "memory") return is_one_of(action, {"recall", "search"});
    if (resource == "session") return is_one_of(action, {"list", "query", "status", "history"});
    if (resource == "context") return action == "summary";
    if (resource == "profile") return action == "get";
    if (resource == "registry") return is_one_of(action, {"list", "info", "stats"});
    return false;
}

std::optional<std::chrono::milliseconds> agent_call_timeout(const json& input) {
    if (!input.is_object()) return std::nullopt;
    std::string action;
    if (auto it = input.find("action"); it != input.end() && it->is_string()) action = it->get<std::string>();
    std::string resource;
    if (auto it = input.find("resource"); it != input.end() && it->is_string()) resource = it->get<std::string>();
    if (resource.empty()) resource = infer_resource_from_action(action, input);
    if (resource == "ask") return kAskWait;
    if (resource == "registry" && action == "delegate") return kAgentWorkWait;
    if (resource == "task" && (action == "spawn" || action == "spawn_parallel")) {
        auto wait = input.find("wait");
        if (action == "spawn_parallel" || wait == input.end() || !wait->is_boolean() || wait->get<bool>())
            return kAgentWorkWait;
    }
    return std::nullopt;
}

json AgentTool::input_schema() const { return build_agent_tool_schema(); }

ToolResult AgentTool::execute(const ToolContext& ctx, json input) const {
    auto head = os::read_os_head(input);
    if (!head) return tool_result_error("Failed to parse input: " + head.error());
    std::string resource = head->resource;
    if (resource.empty()) {
        for (auto name : kResources) {
            if (head->action == name) {
                resource = std::string(name);
                input["resource"] = resource;
                break;
            }
        }
    }
    if (resource.empty()) resource = infer_resource_from_action(head->action, input);
    if (resource.empty()) {
        return tool_result_error(
            "Resource is required. Available: memory, task, session, context, advisors, ask, research, registry");
    }
    if (resource == "task") return handle_task_resource(*this, input, ctx);
    if (resource == "ask") return handle_ask_resource(input, ctx);
    if (resource == "registry") return handle_registry_resource(*this, input, ctx);
    // The other resources are not part of this tool yet.
    return tool_result_error("Resource " + resource +
                             " not available. Available: memory, task, session, context, advisors, ask, runs, "
                             "research, profile, registry");
}

}  // namespace orvo::tools
