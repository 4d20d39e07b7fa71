#pragma once
// Runs of an agent's workflow bindings started from outside the worker: a
// run by hand (the agent's binding named, the caller's inputs laid over the
// binding's own), and the owner's answer to a run parked for approval (its
// state, a denial, or an approval that resumes it).
//
//   auto started = start_binding_run(store, manager, "A", "digest", body);
//   if (!started) return error_json_response(started.error().status, started.error().message);
//
// Every refusal carries the status an HTTP answer gives it.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "server/workflows/workflow_catalog.h"
#include "wire/answers.h"

namespace orvo::db {
class Store;
struct WorkflowRun;
}  // namespace orvo::db

namespace orvo::qapp::agent {
struct WorkflowBinding;
}

namespace orvo::server {

class EventHub;
class WorkflowManager;

struct StartedBindingRun {
    std::string run_id;
    std::optional<db::WorkflowRun> run;  // the row as it stood right after the start
};

// The body's "inputs" object (any other body leaves the rest) over the
// agent's saved input values over the binding's inputs; trigger "manual",
// detail the binding name.
std::expected<StartedBindingRun, WorkflowRefusal> start_binding_run(const db::Store& store, WorkflowManager& manager,
                                                                    const std::string& agent_id,
                                                                    const std::string& binding_name,
                                                                    std::string_view body);

// "pending" while parked, else the run's status, "unknown" without a run.
std::expected<std::string, WorkflowRefusal> approval_status(const db::Store& store, const std::string& run_id);

// The answer to a parked run: {"status":"denied"} or
// {"status":"approved","runId":R}; 404 when the run is not waiting.
std::expected<wire::answers::AnswerWorkflowApprovalAnswer, WorkflowRefusal> answer_approval(
    const db::Store& store, EventHub& hub, WorkflowManager& manager, const std::string& run_id, bool approved);

// The emit name of a binding of an agent named `agent_name`: the name
// lower-cased with spaces made "-", then "." and the emit text.
std::optional<std::string> binding_emit_name(const std::optional<std::string>& emit, std::string_view agent_name);

}  // namespace orvo::server
