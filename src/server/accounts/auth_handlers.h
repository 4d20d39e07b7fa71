#pragma once
// Handlers of the sign-in routes (/auth/...).
#include "server/http/api_routes.h"

namespace orvo::server {

struct AppState;

void register_auth_handlers(const AppState& state, ApiHandlers& api);

}  // namespace orvo::server
