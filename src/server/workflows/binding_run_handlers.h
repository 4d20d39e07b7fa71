#pragma once
// Handlers of an agent's binding runs: a run by hand
// (/agents/{id}/workflows/{name}/run) and the owner's answer to a run parked
// for approval (/agents/workflow-runs/{run_id}/approval, GET and POST).
#include <memory>

#include "server/http/api_routes.h"

namespace orvo::db {
class Store;
}

namespace orvo::server {

class EventHub;
class WorkflowManager;

struct BindingRunRoutes {
    std::shared_ptr<db::Store> store;
    std::shared_ptr<EventHub> hub;
    std::shared_ptr<WorkflowManager> manager;
};

void register_binding_run_handlers(BindingRunRoutes routes, ApiHandlers& api);

}  // namespace orvo::server
