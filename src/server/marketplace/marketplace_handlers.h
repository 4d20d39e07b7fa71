#pragma once
// The marketplace routes (/store/...) and the install-code route (/codes).
#include "server/marketplace/store_service.h"

namespace orvo::server {

class ApiHandlers;
struct AppState;

void register_marketplace_handlers(const AppState& state, ApiHandlers& api);

}  // namespace orvo::server
