#pragma once
// Handlers of the model catalogue, routing and local-model routes (/models..., /local-models...).
#include "server/api_routes.h"

namespace orvo::server {

struct AppState;

void register_model_handlers(const AppState& state, ApiHandlers& api);

}  // namespace orvo::server
