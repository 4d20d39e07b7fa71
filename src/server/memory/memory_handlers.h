#pragma once
// Handlers of the memory routes (/memories...).
#include "server/http/api_routes.h"

namespace orvo::server {

struct AppState;

void register_memory_handlers(const AppState& state, ApiHandlers& api);

}  // namespace orvo::server
