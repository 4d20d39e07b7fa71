/*
 * Takes a call of the tool, finds its resource and hands the input to that resource's handler.
 * Beside this dispatch, two functions judge a call from its input without running it: whether it
 * only reads, and how long it may take. Both depend on the same action mapping as the dispatch, so
 * a new action usually has to be considered in each place. The small input readers are shared with
 * the handlers.
 */
#include "tools/agent_tool/agent_tool.h"

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "tools/os/os_input.h"

namespace orvo::tools {
namespace {

using nlohmann::json;

bool is_one_of(std::string_view s, std::initializer_list<std::string_view> names) {
    for (auto n : names)
        if (s == n) return true;
    return false;
}

}  // namespace

// A local static is built on first use, so no other static object can reach the logger before it
// exists.
const core::Logger& agent_tool_log() {
    static const core::Logger l("orvo_tools::agent_tool");
    return l;
}

// A member of another type counts as absent rather than raising an error.
std::optional<std::string> nonempty_input_text(const json& input, const char* key) {
    auto it = input.find(key);
    if (it == input.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
}

// Only JSON integers count: "10" and 10.0 both give the fallback, while 0 is returned as it is.
std::int64_t input_limit(const json& input, std::int64_t fallback) {
    auto it = input.find("limit");
    if (it == input.end() || !it->is_number_integer()) return fallback;
    // Without this test a value such as 9223372036854775808 would turn negative in the conversion
    // below.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return fallback;
    return it->get<std::int64_t>();
}

// Works as an allow list: whatever is not named here counts as changing something, including every
// call of ask, advisors, research and runs.
bool agent_input_is_read_only(const json& input) {
    if (!input.is_object()) return false;
    std::string action;
    if (auto it = input.find("action"); it != input.end() && it->is_string()) action = it->get<std::string>();
    std::string resource;
    if (auto it = input.find("resource"); it != input.end() && it->is_string()) resource = it->get<std::string>();
    // With no resource given, {"action": "status"} becomes task and reads only, while {"action":
    // "list"} stays unresolved and yields false. Actions that are resource names need no lookup
    // here, as none of them is in a read-only list.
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
    const std::string resource = agent_call_resource(input);
    if (resource == "ask") return kAskWait;
    if (resource == "registry" && action == "delegate") return kAgentWorkWait;
    if (resource == "research" && action == "deep_research") return kAgentWorkWait;
    if (resource == "task" && (action == "spawn" || action == "spawn_parallel")) {
        // Waiting is the default: a spawn gets the long limit when "wait" is missing, not a
        // boolean or true, and only an explicit false leaves it without one. For spawn_parallel
        // the member is not consulted.
        auto wait = input.find("wait");
        if (action == "spawn_parallel" || wait == input.end() || !wait->is_boolean() || wait->get<bool>())
            return kAgentWorkWait;
    }
    return std::nullopt;
}

json AgentTool::input_schema() const { return build_agent_tool_schema(); }

// The input is taken by value, so the resource written into it below is seen by the handler and
// not by the caller.
ToolResult AgentTool::execute(const ToolContext& ctx, json input) const {
    auto head = os::read_os_head(input);
    if (!head) return tool_result_error("Failed to parse input: " + head.error().message());
    std::string resource = head->resource;
    if (resource.empty()) {
        // This gives "" for input that is not an object, so the write below only ever happens on
        // an object. A resource inferred from any other action is used for the dispatch but not
        // written back.
        resource = agent_call_resource(input);
        // An action that names a resource stands for it.
        if (!resource.empty() && head->action == resource) input["resource"] = resource;
    }
    if (resource.empty()) {
        return tool_result_error(
            "Resource is required. Available: memory, task, session, context, advisors, ask, research, registry");
    }
    // Names are compared exactly and exclude each other, so the order of the branches does not
    // matter. A name that matches none falls to the error at the end.
    if (resource == "task") return handle_task_resource(*this, input, ctx);
    if (resource == "ask") return handle_ask_resource(input, ctx);
    if (resource == "advisors") return handle_advisors_resource(*this, input, ctx);
    if (resource == "registry") return handle_registry_resource(*this, input, ctx);
    if (resource == "runs") return handle_runs_resource(*this, input, ctx);
    if (resource == "memory") return handle_memory_resource(*this, input, ctx);
    if (resource == "profile") return handle_profile_resource(*this, input, ctx);
    if (resource == "session") return handle_session_resource(*this, input, ctx);
    if (resource == "context") return handle_context_resource(*this, input, ctx);
    if (resource == "research") return handle_research_resource(*this, input, ctx);
    // The other resources are not part of this tool yet.
    return tool_result_error("Resource " + resource +
                             " not available. Available: memory, task, session, context, advisors, ask, runs, "
                             "research, profile, registry");
}

}  // namespace orvo::tools
