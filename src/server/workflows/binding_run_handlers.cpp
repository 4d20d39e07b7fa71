/*
 * Turns three HTTP requests about an agent's binding runs into calls on the run functions, and
 * their results into JSON answers. Each handler follows the same path: it reads its path
 * parameters, then its body where it takes one, and returns at the first step that fails. The
 * store, hub and manager come from one BindingRunRoutes that the registered handlers share and do
 * not change.
 */
#include "server/workflows/binding_run_handlers.h"

#include <nlohmann/json.hpp>

#include "core/json_record.h"
#include "server/http/handler_glue.h"
#include "server/workflows/binding_runs.h"
#include "server/workflows/workflow_summaries.h"
#include "wire/answers.h"
#include "wire/requests.h"

namespace orvo::server {

namespace {

using nlohmann::json;

using wire::ApprovalBody;

net::Response refusal(const WorkflowRefusal& r) { return error_json_response(r.status, r.message); }

net::Response run_agent_workflow(const BindingRunRoutes& routes, net::Request& req) {
    auto params = extract_path_params(req, {"id", "name"});
    // A failed extraction carries a finished response as its error, so it goes back as it is; only
    // refusals from the run functions pass through refusal.
    if (!params) return std::move(params.error());
    auto body = extract_body_bytes(req);
    if (!body) return std::move(body.error());
    auto started = start_binding_run(*routes.store, *routes.manager, (*params)[0], (*params)[1], *body);
    if (!started) return refusal(started.error());
    wire::answers::RunAgentWorkflowAnswer answer{.run_id = started->run_id};
    // The row is optional: without one the answer carries the run id and leaves its run field
    // unset.
    if (started->run) answer.run = workflow_run_record(*started->run);
    return json_response(json(answer));
}

net::Response get_workflow_approval(const BindingRunRoutes& routes, net::Request& req) {
    auto run_id = extract_path_param(req);
    if (!run_id) return std::move(run_id.error());
    auto status = approval_status(*routes.store, *run_id);
    if (!status) return refusal(status.error());
    return json_response(json(wire::answers::GetWorkflowApprovalAnswer{.status = *status}));
}

net::Response answer_workflow_approval(const BindingRunRoutes& routes, net::Request& req) {
    auto run_id = extract_path_param(req);
    if (!run_id) return std::move(run_id.error());
    auto body = extract_json_body_as<ApprovalBody>(req);
    if (!body) return std::move(body.error());
    auto answer = answer_approval(*routes.store, *routes.hub, *routes.manager, *run_id, body->approved);
    if (!answer) return refusal(answer.error());
    return json_response(json(*answer));
}

}  // namespace

void register_binding_run_handlers(BindingRunRoutes routes, ApiHandlers& api) {
    // Each lambda below copies this pointer, so the routes live as long as a registered handler
    // does, well after this function has returned.
    const auto shared = std::make_shared<const BindingRunRoutes>(std::move(routes));
    const std::pair<const char*, net::Response (*)(const BindingRunRoutes&, net::Request&)> handlers[] = {
        {"run_agent_workflow", run_agent_workflow},
        {"get_workflow_approval", get_workflow_approval},
        {"answer_workflow_approval", answer_workflow_approval},
    };
    for (const auto& [name, handler] : handlers)
        api.set(name, [shared, handler](net::Request& req) { return handler(*shared, req); });
}

}  // namespace orvo::server
