#pragma once
// Handlers of the provider profile routes (/providers...).
#include "server/api_routes.h"

namespace orvo::server {

struct AppState;

void register_provider_handlers(const AppState& state, ApiHandlers& api);

}  // namespace orvo::server
