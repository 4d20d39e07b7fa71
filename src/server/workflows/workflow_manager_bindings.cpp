// The manager's run of an agent's binding named by its address, and the
// changes of an agent's bindings that its worker has to pick up.
#include <nlohmann/json.hpp>

#include "core/log.h"
#include "db/agent_queries.h"
#include "db/agent_workflow_queries.h"
#include "qapp/agent/agent_config.h"
#include "qapp/agent/binding_workflow.h"
#include "server/workflows/binding_definitions.h"
#include "server/workflows/binding_runs.h"
#include "server/workflows/run_inputs.h"
#include "server/workflows/tuning_pass.h"
#include "server/workflows/workflow_manager.h"

namespace orvo::server {

namespace {

using nlohmann::json;

// What the caller is told when the agent has no binding of that name.
std::string no_such_binding(const std::string& name, const std::vector<db::AgentWorkflowRow>& rows) {
    // The names are copied out before sorting, so the rows keep the order that the caller's
    // iterators rely on.
    std::vector<std::string> names;
    for (const auto& r : rows) names.push_back(r.binding_name);
    std::sort(names.begin(), names.end());
    std::string owned;
    // The comma goes in front of each name after the first: rows "b" and "a" read "a, b", and an
    // agent without rows reads "none".
    for (const auto& n : names) owned += (owned.empty() ? "" : ", ") + n;
    return "no workflow named '" + name + "' \u2014 this agent owns: " + (owned.empty() ? "none" : owned);
}

}  // namespace

// Asks the store whether the binding is on before handing over to run(), with no inputs and the
// trigger type "schedule". A failed check comes back as a storage error, so a caller can tell it
// from a binding that is off.
ManagerResult WorkflowManager::run_scheduled_binding(const std::string& agent_id, const std::string& binding_name) {
    static const core::Logger log("orvo_server::scheduler");
    // Two layers are tested in turn: the result itself for a store failure, then the bool inside
    // it for the switch. Reading the bool before the first test would be undefined on an error.
    auto active = db::is_agent_workflow_active(*parts_.store, agent_id, binding_name);
    if (!active) {
        log.warn("failed to check agent workflow status",
                 {{"agent_id", agent_id}, {"binding_name", binding_name}, {"error", active.error().to_string()}});
        return std::unexpected(WorkflowError::storage("failed to check active status: " + active.error().to_string()));
    }
    // A missing agent or binding is as off as a switched-off one.
    if (!*active) {
        // A binding that is off is a normal outcome for a schedule, hence info here and a warning
        // for the failed check above.
        log.info("skipping disabled agent workflow", {{"agent_id", agent_id}, {"binding_name", binding_name}});
        return std::unexpected(WorkflowError::disabled("automation is disabled"));
    }
    // The address has the form parse_binding_address splits: agent "a1" and binding "daily" give
    // "agent:a1:daily".
    return run("agent:" + agent_id + ":" + binding_name, json::object(), "schedule");
}

// Takes the switch from the binding's row and the definition from the agent's frontmatter, so a
// binding must be in both to run. Each check returns its own kind of error, and nothing is started
// until all of them have passed.
ManagerResult WorkflowManager::run_binding(const BindingAddress& address, const json& inputs,
                                           const std::string& trigger_type) {
    const db::Store& store = *parts_.store;
    const std::string& name = address.binding_name;
    auto agent = db::get_agent(store, address.agent_id);
    if (!agent) return std::unexpected(WorkflowError::storage(agent.error().to_string()));
    if (!*agent) return std::unexpected(WorkflowError::not_found("agent not found: " + address.agent_id));
    auto rows = db::list_agent_workflows(store, address.agent_id);
    if (!rows) return std::unexpected(WorkflowError::storage(rows.error().to_string()));
    // The iterator points into the rows, which therefore stay alive and unchanged while it is
    // used.
    auto row = std::find_if(rows->begin(), rows->end(), [&](const auto& r) { return r.binding_name == name; });
    if (row == rows->end()) return std::unexpected(WorkflowError::not_found(no_such_binding(name, *rows)));
    if (row->is_active == 0)
        return std::unexpected(
            WorkflowError::disabled("workflow " + name + " is disabled \u2014 toggle it on before running"));
    // The definition is parsed afresh for each run, so a run uses the frontmatter as it is stored
    // at that moment.
    auto config = qapp::agent::parse_agent_config((*agent)->frontmatter);
    if (!config) return std::unexpected(WorkflowError::storage("parse agent config: " + config.error().display()));
    auto it = config->workflows.find(name);
    // A row whose name the frontmatter does not define counts as not found too.
    if (it == config->workflows.end()) return std::unexpected(WorkflowError::not_found(no_such_binding(name, *rows)));
    const auto& binding = it->second;
    if (binding.activities.empty())
        return std::unexpected(WorkflowError::invalid_input("workflow " + name + " has no activities"));

    // The agent's stored values and the caller's inputs are combined first. The "_event_" keys are
    // set afterwards, so they replace any values a caller passed under those names.
    json run_inputs = binding_inputs(binding, (*agent)->input_values, inputs);
    // A run the scheduler started says so; every other start is a manual one.
    const bool scheduled = trigger_type == "schedule";
    // Only two values are possible here, while the run keeps the trigger type it was given: a
    // start with type "api" has "_event_source" "manual" but is still handed on as "api".
    run_inputs["_event_source"] = scheduled ? "schedule" : "manual";
    // The payload is an object with a note rather than null, so a step that reads it finds the
    // reason why there is no event.
    run_inputs["_event_payload"] = json{
        {"note", std::string(scheduled ? "scheduled run" : "manual invocation") +
                     " \u2014 there is no triggering event, so no event payload is available"}};
    run_inputs["_event_origin"] = "agent:" + address.agent_id;
    // The binding is a reference into the parsed config, so the config has to outlive this
    // conversion. The inputs are moved and must not be used afterwards.
    return run_inline(InlineRun{qapp::agent::binding_to_workflow_json(binding, name), std::move(run_inputs),
                                trigger_type, name, address.agent_id,
                                binding_emit_name(binding.emit, (*agent)->name)});
}

// Stores the definition through the free function of the same name and returns the binding name
// that function answers. The "server::" is needed, because a plain call would find this method
// instead.
WorkflowResult<std::string> WorkflowManager::save_binding(const std::string& agent_id, std::string_view display_name,
                                                          const json& definition) const {
    auto name = server::save_binding(*parts_.store, agent_id, display_name, definition);
    if (!name) return std::unexpected(std::move(name.error()));
    // The restart follows a successful write only: a failed save leaves the running worker alone,
    // and a restart before the write could bring the worker up with the old bindings.
    restart_agent_worker_if_active(agent_id);
    return std::move(*name);
}

// Follows the same order as save_binding, for a binding whose name is already known: write, then
// restart, with a failed write returned before the restart.
WorkflowResult<void> WorkflowManager::apply_binding_definition(const std::string& agent_id,
                                                               const std::string& binding_name,
                                                               const json& definition) const {
    auto applied = server::apply_binding_definition(*parts_.store, agent_id, binding_name, definition);
    if (!applied) return std::unexpected(std::move(applied.error()));
    restart_agent_worker_if_active(agent_id);
    return {};
}

// Hands the pass a callback instead of letting it write definitions itself, so a change made by
// tuning also restarts the agent's worker.
void WorkflowManager::run_tuning_pass() const {
    server::run_tuning_pass(TuningPass{parts_.store, parts_.hub, parts_.providers,
                                       [this](const std::string& agent_id, const std::string& binding_name,
                                              const json& definition) {
                                           // The lambda holds this manager's pointer, so it must
                                           // not be called after the manager is gone. An error of
                                           // the write goes back to the pass.
                                           return apply_binding_definition(agent_id, binding_name, definition);
                                       }});
}

}  // namespace orvo::server
