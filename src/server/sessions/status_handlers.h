#pragma once
// Handlers of the agent status routes: GET /agent/lanes, /agent/status and
// /agent/system-info. They only read.
#include <memory>

#include "server/http/api_routes.h"
#include "server/sessions/status_service.h"

namespace orvo::server {

// What the status routes read (api_handlers.h builds it from the state); an
// empty part counts as none.
struct StatusRoutes {
    std::shared_ptr<LaneManager> lanes;
    std::shared_ptr<agent::ProviderList> providers;
    std::shared_ptr<tools::ToolRegistry> tools;
    std::shared_ptr<db::Store> store;
};

void register_status_handlers(StatusRoutes routes, ApiHandlers& api);

}  // namespace orvo::server
