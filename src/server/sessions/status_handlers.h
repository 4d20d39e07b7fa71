#pragma once
// Handlers of the agent status routes: GET /agent/lanes, /agent/status and
// /agent/system-info. They only read.
#include "server/http/api_routes.h"

namespace orvo::server {

struct AppState;

void register_status_handlers(const AppState& state, ApiHandlers& api);

}  // namespace orvo::server
