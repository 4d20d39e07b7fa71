/*
 * Starts a binding's run by hand and settles runs parked for approval, giving each refusal an HTTP
 * status. Both a start and an approval read the agent's stored definition through agent_binding,
 * turn the binding into workflow JSON and hand it to the manager. A denial does not go through the
 * manager: it claims the suspension, ends the run in the store and broadcasts an event. The
 * suspension is what makes a run answerable, so answer_approval and approval_status look for it
 * first.
 */
#include "server/workflows/binding_runs.h"

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/text.h"
#include "db/agent_queries.h"
#include "db/workflow_run_queries.h"
#include "qapp/agent/agent_config.h"
#include "qapp/agent/binding_workflow.h"
#include "server/runs/event_hub.h"
#include "server/workflows/run_inputs.h"
#include "server/workflows/workflow_manager.h"
#include "wire/answers.h"

namespace orvo::server {

namespace {

using nlohmann::json;

const core::Logger& log() {
    static const core::Logger l("orvo_server::handlers::agents");
    return l;
}

WorkflowRefusal not_found() { return WorkflowRefusal{404, "not found"}; }
WorkflowRefusal database(const types::CoreError& e) { return WorkflowRefusal{500, e.to_string()}; }
// A binding switched off is a state (409), not a failure of the server.
WorkflowRefusal refused_run(const WorkflowError& e) {
    return WorkflowRefusal{e.is(WorkflowError::Kind::Disabled) ? 409 : 500, e.message()};
}

struct AgentBinding {
    db::AgentRow agent;
    qapp::agent::WorkflowBinding binding;
};

// Reads the agent's row and the named binding from the store at each call. A missing agent and a
// missing binding are both 404; a definition that does not parse is 500. The binding is moved out
// because the parsed config ends with this function.
std::expected<AgentBinding, WorkflowRefusal> agent_binding(const db::Store& store, const std::string& agent_id,
                                                           const std::string& name) {
    auto agent = db::get_agent(store, agent_id);
    if (!agent) return std::unexpected(database(agent.error()));
    if (!*agent) return std::unexpected(not_found());
    auto config = qapp::agent::parse_agent_config((*agent)->frontmatter);
    if (!config) return std::unexpected(WorkflowRefusal{500, "parse agent config: " + config.error().display()});
    auto it = config->workflows.find(name);
    if (it == config->workflows.end()) return std::unexpected(not_found());
    return AgentBinding{std::move(**agent), std::move(it->second)};
}

}  // namespace

// Only the agent's name is changed; the emit text goes in as it is. The name "Morning Desk" with
// emit "done" gives "morning-desk.done"; two spaces in a row give two dashes.
std::optional<std::string> binding_emit_name(const std::optional<std::string>& emit, std::string_view agent_name) {
    if (!emit) return std::nullopt;
    std::string slug = core::lowercase_unicode(agent_name);
    for (char& c : slug) {
        if (c == ' ') c = '-';
    }
    return slug + "." + *emit;
}

std::expected<StartedBindingRun, WorkflowRefusal> start_binding_run(const db::Store& store, WorkflowManager& manager,
                                                                    const std::string& agent_id,
                                                                    const std::string& binding_name,
                                                                    std::string_view body) {
    auto found = agent_binding(store, agent_id, binding_name);
    if (!found) return std::unexpected(std::move(found.error()));
    const auto& binding = found->binding;
    // Checked before anything reaches the manager, so an empty binding leaves no run behind.
    if (binding.activities.empty())
        return std::unexpected(WorkflowRefusal{400, "validation error: workflow binding has no activities"});

    // Only an "inputs" object of a JSON object body counts; any other body is no inputs.
    json overlay = json::object();
    if (!body.empty()) {
        // With exceptions off, malformed text gives a discarded value, which is not an object, so
        // it falls through to no inputs. A body of {"inputs": [1]} does too, as its inputs are an
        // array.
        auto parsed = json::parse(body, nullptr, false);
        if (parsed.is_object()) {
            if (auto it = parsed.find("inputs"); it != parsed.end() && it->is_object()) overlay = std::move(*it);
        }
    }
    InlineRun run{qapp::agent::binding_to_workflow_json(binding, binding_name),
                  binding_inputs(binding, found->agent.input_values, overlay),
                  "manual",
                  binding_name,
                  agent_id,
                  binding_emit_name(binding.emit, found->agent.name)};
    auto run_id = manager.run_inline(std::move(run));
    if (!run_id) return std::unexpected(refused_run(run_id.error()));
    auto row = db::get_workflow_run(store, *run_id);
    if (!row) return std::unexpected(database(row.error()));
    return StartedBindingRun{std::move(*run_id), std::move(*row)};
}

std::expected<std::string, WorkflowRefusal> approval_status(const db::Store& store, const std::string& run_id) {
    // A suspension outranks the row's status: while one is stored the answer is "pending" whatever
    // the row says.
    auto suspension = db::get_run_suspension(store, run_id);
    if (!suspension) return std::unexpected(database(suspension.error()));
    if (*suspension) return std::string("pending");
    auto run = db::get_workflow_run(store, run_id);
    if (!run || !*run) return std::string("unknown");
    return (*run)->status;
}

std::expected<wire::answers::AnswerWorkflowApprovalAnswer, WorkflowRefusal> answer_approval(
    const db::Store& store, EventHub& hub, WorkflowManager& manager, const std::string& run_id, bool approved) {
    auto suspension = db::get_run_suspension(store, run_id);
    if (!suspension) return std::unexpected(database(suspension.error()));
    if (!*suspension) return std::unexpected(not_found());
    const db::RunSuspension& parked = **suspension;
    if (!approved) {
        // Taken like an approval: of two answers at once only one decides.
        auto claimed = db::claim_run_suspension(store, run_id, parked.agent_id, parked.binding_name);
        if (!claimed) return std::unexpected(database(claimed.error()));
        // Empty when the suspension was taken between the read above and this claim; the later
        // answer gets the same 404 as a run that is not waiting.
        if (!*claimed) return std::unexpected(not_found());
        const std::string reason = "Owner denied: " + (*claimed)->display;
        // The claim has already decided the denial, so a failed write here is logged and the event
        // and the answer still go out.
        if (auto ok = db::end_workflow_run(store, run_id, "denied", reason); !ok)
            log().warn("failed to record a denied run", {{"run_id", run_id}, {"error", ok.error().to_string()}});
        hub.broadcast_event("workflow_run_denied", json(wire::answers::WorkflowRunDeniedFrameData{
                                                       .agent_id = parked.agent_id, .run_id = std::string(run_id)}));
        return wire::answers::AnswerWorkflowApprovalAnswer{.status = "denied"};
    }
    // The binding is read again, not taken from the parked run, so edits made while the run waited
    // are what the resume gets.
    auto found = agent_binding(store, parked.agent_id, parked.binding_name);
    if (!found) return std::unexpected(std::move(found.error()));
    const auto& activities = found->binding.activities;
    // The definition may have lost the activity the run stopped at. With parked activity "send"
    // and current ids "fetch" and "mail" nothing matches, and the 400 is returned with the
    // suspension unclaimed, so the run can still be denied.
    const bool still_there = std::any_of(activities.begin(), activities.end(),
                                         [&](const auto& a) { return a.id == parked.activity_id; });
    if (!still_there)
        return std::unexpected(WorkflowRefusal{
            400, "validation error: the workflow definition changed since this run paused (activity '" +
                     parked.activity_id +
                     "' no longer exists); the run cannot be resumed safely \u2014 deny it and re-run the workflow"});
    auto resumed = manager.resume_inline(ResumeRun{
        run_id, qapp::agent::binding_to_workflow_json(found->binding, parked.binding_name), parked.agent_id,
        parked.binding_name});
    if (!resumed) return std::unexpected(WorkflowRefusal{500, resumed.error().message()});
    log().info("workflow approval accepted \u2014 resuming parked run",
               {{"run_id", run_id}, {"resumed", *resumed}, {"agent_id", parked.agent_id}});
    return wire::answers::AnswerWorkflowApprovalAnswer{.run_id = *resumed, .status = "approved"};
}

}  // namespace orvo::server
