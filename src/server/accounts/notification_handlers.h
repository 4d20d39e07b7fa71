#pragma once
// Handlers of the notification routes (/notifications...).
#include "server/accounts/account_routes.h"
#include "server/http/api_routes.h"

namespace orvo::server {

void register_notification_handlers(const AccountRoutes& parts, ApiHandlers& api);

}  // namespace orvo::server
