#pragma once
// Handlers of the own-account routes (/user/me, its profile, preferences,
// terms, permissions and approved commands).
#include "server/http/api_routes.h"

namespace orvo::server {

struct AppState;

void register_user_handlers(const AppState& state, ApiHandlers& api);

}  // namespace orvo::server
