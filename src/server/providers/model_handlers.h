#pragma once
// Handlers of the model catalogue, routing and local-model routes (/models..., /local-models...).
#include <memory>

#include "server/http/api_routes.h"

namespace orvo::config {
struct ModelsConfig;
}

namespace orvo::server {

struct AppState;

void register_model_handlers(const AppState& state, ApiHandlers& api);

// The catalogue as models.yaml now holds it, for readers of the running
// system (the live catalogue of the AppState); absent when the state keeps
// none.
std::shared_ptr<const config::ModelsConfig> live_model_catalog(const AppState& state);

}  // namespace orvo::server
