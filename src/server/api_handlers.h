#pragma once
// Binds the API handlers of every subsystem built into this program to their
// route names; a route whose name is not bound here answers 501. The
// subsystems that register their own routes from their start functions
// bring them in `state.subsystem_handlers`.
#include "server/http/api_routes.h"

namespace orvo::server {

struct AppState;

void register_api_handlers(const AppState& state, ApiHandlers& api);

}  // namespace orvo::server
