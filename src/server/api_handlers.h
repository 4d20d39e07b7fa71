#pragma once
// Binds the API handlers of every subsystem built into this program to their
// route names; a route whose name is not bound here answers 501.
#include "server/agents/agents_handlers.h"
#include "server/http/api_routes.h"
#include "server/sessions/status_handlers.h"
#include "server/workflows/workflow_catalog.h"

namespace orvo::server {

struct AppState;

void register_api_handlers(const AppState& state, ApiHandlers& api);

// The parts of an area's routes, taken from the state.
AgentsRoutes agents_routes(const AppState& state);
StatusRoutes status_routes(const AppState& state);
WorkflowCatalogParts workflows_routes(const AppState& state);

}  // namespace orvo::server
