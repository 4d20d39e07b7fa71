#pragma once
// Handlers of the agent profile routes (GET and PUT /agent/profile).
#include "server/http/api_routes.h"

namespace orvo::server {

struct AppState;

void register_profile_handlers(const AppState& state, ApiHandlers& api);

}  // namespace orvo::server
