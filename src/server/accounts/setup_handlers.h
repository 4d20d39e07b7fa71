#pragma once
// Handlers of the first-run setup routes (/setup/...).
#include "server/http/api_routes.h"

namespace orvo::server {

struct AppState;

void register_setup_handlers(const AppState& state, ApiHandlers& api);

}  // namespace orvo::server
