#pragma once
// Handlers of the model catalogue, routing and local-model routes (/models..., /local-models...).
#include <memory>

#include "server/http/api_routes.h"
#include "server/providers/provider_reload.h"

namespace orvo::config {
struct ModelsConfig;
class CliToolsDetection;
}  // namespace orvo::config

namespace orvo::server {

// What the model routes read: the provider reload (with the store and the
// model routing it refreshes) and the command-line agents found at start-up.
struct ModelRoutes {
    ProviderReloadParts providers;
    std::shared_ptr<const config::CliToolsDetection> cli_tools;
};

void register_model_handlers(const ModelRoutes& parts, ApiHandlers& api);

// The catalogue as models.yaml now holds it, for readers of the running
// system (the live catalogue); absent when the parts keep none.
std::shared_ptr<const config::ModelsConfig> live_model_catalog(const ModelRoutingParts& routing);

// After a successful save of models.yaml: the running system (the model
// selector and the live catalogue) reads the catalogue as saved.
void publish_models_config(const ModelRoutingParts& routing, config::ModelsConfig cat);

}  // namespace orvo::server
