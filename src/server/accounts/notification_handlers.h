#pragma once
// Handlers of the notification routes (/notifications...).
#include "server/http/api_routes.h"

namespace orvo::server {

struct AppState;

void register_notification_handlers(const AppState& state, ApiHandlers& api);

}  // namespace orvo::server
