#pragma once
// Handlers of the agent settings routes (GET and PUT /agent/settings).
#include "server/http/api_routes.h"

namespace orvo::server {

struct AppState;

void register_settings_handlers(const AppState& state, ApiHandlers& api);

}  // namespace orvo::server
