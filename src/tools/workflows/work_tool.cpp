#include "tools/workflows/work_tool.h"

#include <array>

#include <nlohmann/json.hpp>

#include "tools/session_agent.h"
#include "tools/tool_context.h"

namespace orvo::tools {
namespace {

using nlohmann::json;

struct WorkInput {
    std::string resource, action, code, id;
    json inputs;
    std::string name, definition;
};

constexpr std::array<const char*, 7> k_members = {"resource", "action", "code", "id", "inputs", "name", "definition"};

// An object by name or an array by position; text members must be texts
// (null counts as missing).
std::expected<WorkInput, std::string> read_input(const json& input) {
    std::array<const json*, 7> values{};
    if (input.is_object()) {
        for (std::size_t i = 0; i < k_members.size(); ++i)
            if (auto it = input.find(k_members[i]); it != input.end()) values[i] = &*it;
    } else if (input.is_array()) {
        if (input.size() > k_members.size())
            return std::unexpected("invalid length " + std::to_string(input.size()) + ", expected at most 7 elements");
        for (std::size_t i = 0; i < input.size(); ++i) values[i] = &input[i];
    } else {
        return std::unexpected(std::string("invalid type: ") + input.type_name() + ", expected an object");
    }
    WorkInput out;
    std::array<std::string*, 7> texts = {&out.resource, &out.action, &out.code, &out.id,
                                         nullptr,       &out.name,   &out.definition};
    for (std::size_t i = 0; i < k_members.size(); ++i) {
        const json* v = values[i];
        if (!v || v->is_null()) continue;
        if (!texts[i]) {
            out.inputs = *v;
            continue;
        }
        if (!v->is_string())
            return std::unexpected(std::string("invalid type: ") + v->type_name() + " for `" + k_members[i] +
                                   "`, expected a string");
        *texts[i] = v->get<std::string>();
    }
    return out;
}

json summary_json(const WorkflowSummary& s) {
    return {{"id", s.id},
            {"name", s.name},
            {"version", s.version},
            {"description", s.description},
            {"isEnabled", s.is_enabled},
            {"triggerCount", s.trigger_count},
            {"activityCount", s.activity_count}};
}

json run_json(const WorkflowRunSummary& r) {
    return {{"id", r.id},
            {"workflowId", r.workflow_id},
            {"status", r.status},
            {"triggerType", r.trigger_type},
            {"totalTokensUsed", r.total_tokens_used ? json(*r.total_tokens_used) : json(nullptr)},
            {"error", r.error ? json(*r.error) : json(nullptr)},
            {"startedAt", r.started_at},
            {"completedAt", r.completed_at ? json(*r.completed_at) : json(nullptr)}};
}

ToolResult json_ok(const json& value) {
    return tool_result_ok(value.dump(2, ' ', false, json::error_handler_t::replace));
}

class WorkTool final : public Tool {
public:
    explicit WorkTool(std::shared_ptr<const WorkflowOps> ops) : ops_(std::move(ops)) {}

    std::string_view name() const override { return "work"; }
    std::string description() const override {
        return "Workflow management & execution for YOUR OWN workflows (the calling agent's).\n"
               "USE THIS when: user wants to manage or run automated workflows.\n"
               "NOT for another agent's workflows — to give a named/created agent workflows, use agent(resource: "
               "\"registry\", automations/add_automations/remove_automations).\n\n"
               "Lifecycle actions (no resource):\n"
               "- work(action: \"list\") — List this agent's workflows and their status\n"
               "- work(action: \"create\", name: \"My Workflow\", definition: \"{\\\"trigger\\\": {\\\"type\\\": "
               "\\\"schedule\\\", \\\"cron\\\": \\\"0 9 * * MON-FRI\\\"}, \\\"activities\\\": [{\\\"id\\\": "
               "\\\"run\\\", \\\"intent\\\": \\\"...\\\", \\\"steps\\\": [\\\"concrete step\\\", ...]}]}\") — Create a "
               "workflow this agent owns (appears in its Workflows panel and fires on its trigger). Activities are the "
               "ONLY executable unit: each runs as its own scoped execution of its intent + steps. A top-level `steps` "
               "array is accepted as shorthand for one activity. Omit trigger for a manual workflow.\n"
               "- work(action: \"delete\", name: \"my-workflow\") — Delete one of this agent's workflows by name\n"
               "- work(action: \"install\", code: \"WORK-XXXX-XXXX\") — Install from marketplace\n"
               "- work(action: \"uninstall\", id: \"workflow-id\") — Uninstall a marketplace-installed workflow (by "
               "its install id, not name)\n\n"
               "Dispatch to workflow (set resource = workflow name):\n"
               "- work(resource: \"weekly-report\", action: \"run\") — Run the workflow (returns immediately with "
               "run_id)\n"
               "- work(resource: \"weekly-report\", action: \"run\", inputs: {\"week\": \"2024-03\"}) — Run with "
               "inputs\n"
               "- work(resource: \"weekly-report\", action: \"status\") — Check latest run status\n"
               "- work(resource: \"weekly-report\", action: \"runs\") — List recent runs\n"
               "- work(resource: \"weekly-report\", action: \"toggle\") — Enable/disable\n\n"
               "First use work(action: \"list\") to see available workflows, then dispatch with resource.\n"
               "Workflows run as background subagents — run returns a run_id immediately.";
    }
    json input_schema() const override {
        auto prop = [](std::string_view type, std::string_view d) { return json{{"type", type}, {"description", d}}; };
        json props = {
            {"resource", prop("string", "Name or ID of a workflow to dispatch to. Leave empty for lifecycle actions.")},
            {"action", prop("string", "Lifecycle: list, create, delete, install, uninstall. Dispatch: run, status, "
                                      "runs, toggle.")},
            {"code", prop("string", "Marketplace code for install (WORK-XXXX-XXXX)")},
            {"id", prop("string", "Workflow ID for uninstall")},
            {"inputs", prop("object", "Input parameters for workflow run")},
            {"name", prop("string", "Workflow name (for create/delete)")},
            {"definition", prop("string", "Workflow JSON definition (for create)")},
        };
        return {{"type", "object"},
                {"properties", std::move(props)},
                {"required", {"action"}},
                {"additionalProperties", true}};
    }
    bool deferred_hint() const override { return true; }
    bool external_effect_hint(const json&) const override { return true; }

    ToolResult execute(const ToolContext& ctx, json input) const override {
        auto in = read_input(input);
        if (!in) return tool_result_error("invalid input: " + in.error());
        const std::string agent = session_agent_id(ctx.session_key, false).value_or("");
        if (in->resource.empty()) return lifecycle(*in, agent);
        return dispatch(*in, agent);
    }

private:
    ToolResult lifecycle(const WorkInput& in, const std::string& agent) const {
        const std::string& a = in.action;
        if (a.empty())
            return tool_result_error("action is required. Use: list, create, delete, install, uninstall, cancel. Or "
                                     "set resource to dispatch to a workflow.");
        if (a == "list") {
            auto all = ops_->list_workflows_for_agent(agent);
            json list = json::array();
            for (const auto& s : all) list.push_back(summary_json(s));
            return json_ok({{"total", all.size()}, {"workflows", std::move(list)}});
        }
        if (a == "create") {
            if (in.definition.empty()) return tool_result_error("definition is required (workflow JSON)");
            if (in.name.empty()) return tool_result_error("name is required");
            if (agent.empty())
                return tool_result_error("workflow creation must be scoped to an agent (no agent in this session)");
            auto made = ops_->create_agent_workflow(agent, in.name, in.definition);
            if (!made) return tool_result_error("create failed: " + made.error());
            return json_ok({{"created", true}, {"workflow", summary_json(*made)}});
        }
        if (a == "delete") {
            if (in.name.empty()) return tool_result_error("name is required (the workflow's name)");
            if (agent.empty()) return tool_result_error("no agent in this session");
            if (auto r = ops_->delete_agent_workflow(agent, in.name); !r)
                return tool_result_error("delete failed: " + r.error());
            return tool_result_ok("Workflow '" + in.name + "' deleted");
        }
        if (a == "install") {
            if (in.code.empty()) return tool_result_error("code is required (format: WORK-XXXX-XXXX)");
            auto installed = ops_->install_workflow_code(in.code);
            if (!installed) return tool_result_error("install failed: " + installed.error());
            return json_ok({{"installed", true}, {"workflow", summary_json(*installed)}});
        }
        if (a == "uninstall") {
            if (in.id.empty()) return tool_result_error("id is required");
            if (auto r = ops_->uninstall_workflow(agent, in.id); !r)
                return tool_result_error("uninstall failed: " + r.error());
            return tool_result_ok("Workflow " + in.id + " uninstalled");
        }
        if (a == "cancel") {
            if (in.id.empty()) return tool_result_error("id is required (run ID)");
            if (auto r = ops_->cancel_workflow_run(agent, in.id); !r)
                return tool_result_error("cancel failed: " + r.error());
            return tool_result_ok("Workflow run " + in.id + " cancelled");
        }
        return tool_result_error("unknown action: " + a +
                                 ". Use: list, create, install, uninstall, cancel. Or set resource to dispatch to a "
                                 "workflow.");
    }

    ToolResult dispatch(const WorkInput& in, const std::string& agent) const {
        auto found = ops_->find_workflow(agent, in.resource);
        if (!found) return tool_result_error("workflow not found: " + found.error());
        const auto& wf = *found;
        const std::string& a = in.action;
        if (a.empty())
            return tool_result_error("action is required when resource is set. Use: run, status, runs, toggle.");
        if (a == "run") {
            const json inputs = in.inputs.is_null() ? json::object() : in.inputs;
            auto run_id = ops_->run_workflow(wf.id, inputs, "agent");
            if (!run_id) return tool_result_error("run failed: " + run_id.error());
            return json_ok({{"message", "Workflow started in background. Use status to check progress."},
                            {"runId", *run_id},
                            {"started", true},
                            {"workflow", wf.name}});
        }
        if (a == "status") {
            auto runs = ops_->recent_runs(wf.id, 1);
            if (runs.empty()) return tool_result_ok("No runs found for workflow " + wf.name);
            return json_ok(run_json(runs.front()));
        }
        if (a == "runs") {
            auto runs = ops_->recent_runs(wf.id, 10);
            json list = json::array();
            for (const auto& r : runs) list.push_back(run_json(r));
            return json_ok({{"runs", std::move(list)}, {"total", runs.size()}, {"workflow", wf.name}});
        }
        if (a == "toggle") {
            auto on = ops_->toggle_workflow(wf.id);
            if (!on) return tool_result_error("toggle failed: " + on.error());
            return tool_result_ok("Workflow " + wf.name + " is now " + (*on ? "enabled" : "disabled"));
        }
        return tool_result_error("unknown action " + a + " for workflow " + wf.name +
                                 ". Use: run, status, runs, toggle.");
    }

    std::shared_ptr<const WorkflowOps> ops_;
};

}  // namespace

std::shared_ptr<Tool> make_work_tool(std::shared_ptr<const WorkflowOps> ops) {
    if (!ops) return nullptr;
    return std::make_shared<WorkTool>(std::move(ops));
}

}  // namespace orvo::tools
