#pragma once
// Handlers of the entity configuration routes (/entity-config/{type}/{id}).
#include "server/http/api_routes.h"

namespace orvo::server {

struct AppState;

void register_entity_config_handlers(const AppState& state, ApiHandlers& api);

}  // namespace orvo::server
