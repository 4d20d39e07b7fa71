// The task resource of the `agent` tool: sub-agents through the
// orchestrator, and the conversation's tracked steps in `pending_tasks`.
#include <nlohmann/json.hpp>

#include "core/utf8.h"
#include "db/task_queries.h"
#include "tools/agent_tool/agent_tool.h"
#include "tools/agent_tool/subagent_request_parts.h"
#include "tools/error_hints.h"

namespace orvo::tools {
namespace {

using nlohmann::json;

// A member that counts as given: a string of at least one byte.
std::optional<std::string> text(const json& input, const char* key) {
    auto it = input.find(key);
    if (it == input.end() || !it->is_string()) return std::nullopt;
    auto s = it->get<std::string>();
    if (s.empty()) return std::nullopt;
    return s;
}

// A string member, even an empty one.
std::optional<std::string> any_string(const json& input, const char* key) {
    auto it = input.find(key);
    if (it == input.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::vector<std::string> strings(const json& input, const char* key) {
    std::vector<std::string> out;
    auto it = input.find(key);
    if (it == input.end() || !it->is_array()) return out;
    for (const auto& v : *it)
        if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

// The request of one sub-agent; `element` is false for spawn, true for an
// element of spawn_parallel (whose model override never falls back).
SubagentSpawnRequest spawn_request(const json& input, const ToolContext& ctx, bool element) {
    SubagentSpawnRequest r;
    const json empty = json::object();
    const json& in = input.is_object() ? input : empty;
    r.prompt = any_string(in, "prompt").value_or("");
    r.description = any_string(in, "description").value_or(std::string(core::truncate_utf8_bytes(r.prompt, 80)));
    r.agent_type = any_string(in, "agent_type").value_or("general");
    if (element) {
        r.model_override = any_string(in, "model_override").value_or("");
    } else {
        r.model_override = text(in, "model_override").value_or(ctx.model);
    }
    r.parent_session_key = ctx.session_key;
    r.user_id = ctx.user_id;
    r.skills = strings(in, "skills");
    r.plugins = strings(in, "plugins");
    r.tools = strings(in, "tools");
    r.cancel = ctx.cancel;
    r.max_iterations = max_iterations(in);
    r.parent_events = ctx.event_tx;
    r.wait = true;
    if (!element) {
        if (auto it = in.find("wait"); it != in.end() && it->is_boolean()) r.wait = it->get<bool>();
    }
    r.inherit = inheritance(ctx);
    return r;
}

constexpr std::string_view kSpawnExample = "agent(resource: \"task\", action: \"spawn\", prompt: \"Research competitor pricing\")";
constexpr std::string_view kParallelExample =
    "agent(resource: \"task\", action: \"spawn_parallel\", tasks: [{\"prompt\": \"task 1\"}, {\"prompt\": \"task 2\"}])";
constexpr std::string_view kOrchestrateExample =
    "agent(resource: \"task\", action: \"orchestrate\", prompt: \"Plan and execute a market analysis\")";
constexpr std::string_view kStatusExample = "agent(resource: \"task\", action: \"status\", task_id: \"abc123\")";
constexpr std::string_view kCancelExample = "agent(resource: \"task\", action: \"cancel\", task_id: \"abc123\")";
constexpr std::string_view kCreateExample =
    "agent(resource: \"task\", action: \"create\", subject: \"Draft the quarterly report\")";
constexpr std::string_view kUpdateExample =
    "agent(resource: \"task\", action: \"update\", task_id: \"1\", status: \"completed\")";
constexpr std::string_view kGetExample = "agent(resource: \"task\", action: \"get\", task_id: \"1\")";
constexpr std::string_view kDeleteExample = "agent(resource: \"task\", action: \"delete\", task_id: \"1\")";

std::string list_id(const ToolContext& ctx) { return "session:" + ctx.session_id; }

std::string label(const db::PendingTask& t) { return t.description ? *t.description : t.prompt; }

ToolResult spawn(const AgentTool& tool, const json& input, const ToolContext& ctx) {
    if (!text(input, "prompt")) return tool_result_error(missing_param_error("spawn", "prompt", kSpawnExample));
    auto orch = tool.orchestrator();
    if (!orch) {
        return tool_result_error(
            "Sub-agent orchestrator not ready. The server may still be starting up. Try again in a moment, or do the "
            "work directly instead of delegating to a sub-agent.");
    }
    auto result = orch->spawn(spawn_request(input, ctx, false));
    if (!result) return tool_result_error("Failed to spawn sub-agent: " + result.error());
    if (result->success) return tool_result_ok("Sub-agent [" + result->task_id + "] completed:\n\n" + result->output);
    return tool_result_error("Sub-agent [" + result->task_id + "] failed: " + result->error.value_or(""));
}

ToolResult spawn_parallel(const AgentTool& tool, const json& input, const ToolContext& ctx) {
    auto it = input.find("tasks");
    if (it == input.end() || !it->is_array())
        return tool_result_error(missing_param_error("spawn_parallel", "tasks", kParallelExample));
    if (it->empty()) {
        return tool_result_error("tasks array must not be empty. Provide at least one task with a prompt.\nExample: " +
                                 std::string(kParallelExample));
    }
    auto orch = tool.orchestrator();
    if (!orch) {
        return tool_result_error(
            "Sub-agent orchestrator not ready. The server may still be starting up. Try again in a moment, or spawn "
            "tasks individually with action: \"spawn\".");
    }
    if (!ctx.event_tx) {
        return tool_result_error(
            "Stream sender not available for progress events. This usually means the request came from a "
            "non-streaming context. Use action: \"spawn\" for individual tasks instead of spawn_parallel.");
    }
    std::vector<SubagentSpawnRequest> requests;
    for (const auto& element : *it) requests.push_back(spawn_request(element, ctx, true));
    auto result = orch->spawn_parallel(std::move(requests), ctx.event_tx);
    if (!result) return tool_result_error("Failed to spawn parallel agents: " + result.error());
    if (result->success)
        return tool_result_ok("Parallel execution [" + result->task_id + "] completed:\n\n" + result->output);
    return tool_result_error("Parallel execution [" + result->task_id + "] had failures:\n\n" + result->output +
                             "\n\nError: " + result->error.value_or(""));
}

ToolResult orchestrate(const AgentTool& tool, const json& input, const ToolContext& ctx) {
    auto prompt = text(input, "prompt");
    if (!prompt) return tool_result_error(missing_param_error("orchestrate", "prompt", kOrchestrateExample));
    auto orch = tool.orchestrator();
    if (!orch) {
        return tool_result_error(
            "Sub-agent orchestrator not ready. The server may still be starting up. Try again in a moment, or break "
            "the work into individual spawn calls.");
    }
    SubagentSpawnRequest r;
    r.prompt = *prompt;
    r.parent_session_key = ctx.session_key;
    r.cancel = ctx.cancel;
    r.inherit = inheritance(ctx);
    auto result = orch->orchestrate(std::move(r));
    if (!result) return tool_result_error("Orchestration failed: " + result.error());
    if (result->success) return tool_result_ok("Orchestration [" + result->task_id + "] completed:\n\n" + result->output);
    return tool_result_error("Orchestration [" + result->task_id + "] had failures:\n\n" + result->output +
                             "\n\nError: " + result->error.value_or(""));
}

ToolResult row_status(const AgentTool& tool, const std::string& id) {
    if (!tool.store()) return tool_result_error("Failed to get status: no database");
    auto row = db::get_task(*tool.store(), id);
    if (!row) return tool_result_error("Failed to get status: " + row.error().to_string());
    if (!*row) return tool_result_ok("Task '" + id + "' not found");
    const auto& t = **row;
    std::string out = "Task: " + t.id + "\nType: " + t.task_type + "\nStatus: " + t.status +
                      "\nDescription: " + t.description.value_or("-");
    if (t.output) out += "\nOutput:\n" + *t.output;
    if (t.last_error) out += "\nError: " + *t.last_error;
    return tool_result_ok(std::move(out));
}

ToolResult status(const AgentTool& tool, const json& input) {
    auto id = text(input, "task_id");
    auto orch = tool.orchestrator();
    if (!id) {
        if (!orch) return tool_result_error(missing_param_error("status", "task_id", kStatusExample));
        auto active = orch->list();
        if (active.empty()) return tool_result_ok("No active sub-agents.");
        std::string out = std::to_string(active.size()) + " active sub-agents:\n";
        for (std::size_t i = 0; i < active.size(); ++i) {
            if (i) out += "\n";
            out += "- [" + active[i].task_id + "] " + active[i].description + " (" + active[i].status + ")";
        }
        return tool_result_ok(std::move(out));
    }
    if (orch) {
        if (auto t = orch->status(*id)) return tool_result_ok(std::move(*t));
    }
    return row_status(tool, *id);
}

ToolResult cancel(const AgentTool& tool, const json& input) {
    auto id = text(input, "task_id");
    if (!id) return tool_result_error(missing_param_error("cancel", "task_id", kCancelExample));
    if (auto orch = tool.orchestrator()) {
        orch->cancel(*id);
        return tool_result_ok("Cancelled task: " + *id);
    }
    if (!tool.store()) return tool_result_error("Failed to cancel: no database");
    if (auto r = db::cancel_task(*tool.store(), *id); !r) return tool_result_error("Failed to cancel: " + r.error().to_string());
    return tool_result_ok("Cancelled task: " + *id);
}

ToolResult create(const AgentTool& tool, const json& input, const ToolContext& ctx) {
    auto subject = text(input, "subject");
    if (!subject) return tool_result_error(missing_param_error("create", "subject", kCreateExample));
    auto description = any_string(input, "description");
    if (!tool.store()) return tool_result_error("Failed to create task: no database");
    std::optional<std::string_view> d;
    if (description) d = *description;
    auto row = db::add_tracking_task(*tool.store(), list_id(ctx), *subject, d);
    if (!row) return tool_result_error("Failed to create task: " + row.error().to_string());
    return tool_result_ok("Task " + row->id + " created: " + *subject);
}

ToolResult update(const AgentTool& tool, const json& input) {
    auto id = text(input, "task_id");
    if (!id) return tool_result_error(missing_param_error("update", "task_id", kUpdateExample));
    auto st = text(input, "status");
    if (!st) {
        return tool_result_error(missing_param_error(
            "update", "status", std::string(kUpdateExample) + "\nValid statuses: pending, in_progress, completed, failed"));
    }
    auto output = text(input, "output");
    auto error = text(input, "error");
    if (!tool.store()) return tool_result_error("Failed to update task: no database");
    std::optional<std::string_view> o, e;
    if (output) o = *output;
    if (error) e = *error;
    if (auto r = db::update_task_result(*tool.store(), *id, *st, o, e, 0, 0); !r)
        return tool_result_error("Failed to update task: " + r.error().to_string());
    return tool_result_ok("Task " + *id + " updated to " + *st);
}

ToolResult remove(const AgentTool& tool, const json& input) {
    auto id = text(input, "task_id");
    if (!id) return tool_result_error(missing_param_error("delete", "task_id", kDeleteExample));
    if (!tool.store()) return tool_result_error("Failed to delete task: no database");
    if (auto r = db::update_task_result(*tool.store(), *id, "skipped", std::nullopt, std::nullopt, 0, 0); !r)
        return tool_result_error("Failed to delete task: " + r.error().to_string());
    return tool_result_ok("Task " + *id + " deleted");
}

ToolResult get(const AgentTool& tool, const json& input) {
    auto id = text(input, "task_id");
    if (!id) return tool_result_error(missing_param_error("get", "task_id", kGetExample));
    if (!tool.store()) return tool_result_error("Failed to get task: no database");
    auto row = db::get_task(*tool.store(), *id);
    if (!row) return tool_result_error("Failed to get task: " + row.error().to_string());
    if (!*row) return tool_result_ok("Task " + *id + " not found");
    const auto& t = **row;
    std::string out = "Task " + t.id + ": " + label(t) + "\nStatus: " + t.status + "\n";
    if (t.output) out += "Output: " + *t.output + "\n";
    if (t.last_error) out += "Error: " + *t.last_error + "\n";
    return tool_result_ok(std::move(out));
}

ToolResult list(const AgentTool& tool, const ToolContext& ctx) {
    if (!tool.store()) return tool_result_error("Failed to list tasks: no database");
    auto rows = db::list_tracking_tasks(*tool.store(), list_id(ctx));
    if (!rows) return tool_result_error("Failed to list tasks: " + rows.error().to_string());
    if (rows->empty()) return tool_result_ok("No tasks.");
    std::string out = std::to_string(rows->size()) + " tasks:\n";
    for (std::size_t i = 0; i < rows->size(); ++i) {
        const auto& t = (*rows)[i];
        if (i) out += "\n";
        out += t.id + " [" + t.status + "] " + label(t);
        if (t.status == "completed" && t.output) out += " [has output]";
    }
    return tool_result_ok(std::move(out));
}

}  // namespace

ToolResult handle_task_resource(const AgentTool& tool, const json& input, const ToolContext& ctx) {
    std::string action;
    if (auto it = input.find("action"); it != input.end() && it->is_string()) action = it->get<std::string>();
    if (action == "spawn") return spawn(tool, input, ctx);
    if (action == "spawn_parallel") return spawn_parallel(tool, input, ctx);
    if (action == "orchestrate") return orchestrate(tool, input, ctx);
    if (action == "status") return status(tool, input);
    if (action == "cancel") return cancel(tool, input);
    if (action == "create") return create(tool, input, ctx);
    if (action == "update") return update(tool, input);
    if (action == "list") return list(tool, ctx);
    if (action == "get") return get(tool, input);
    if (action == "delete") return remove(tool, input);
    return tool_result_error("Unknown task action: " + action +
                             ". Available: spawn, spawn_parallel, orchestrate, status, cancel, create, update, list, "
                             "get, delete");
}

}  // namespace orvo::tools
