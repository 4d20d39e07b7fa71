#pragma once
// Handlers of the agent profile routes (GET and PUT /agent/profile) and of
// the personality presets the profile form offers (GET
// /agent/personality-presets).
#include "server/http/api_routes.h"

namespace orvo::server {

struct AppState;

void register_profile_handlers(const AppState& state, ApiHandlers& api);

}  // namespace orvo::server
