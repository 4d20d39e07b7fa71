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

// After a successful save of models.yaml: the running system (the model
// selector and the live catalogue) reads the catalogue as saved.
void publish_models_config(const AppState& state, config::ModelsConfig cat);

}  // namespace orvo::server
