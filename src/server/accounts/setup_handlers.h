#pragma once
// Handlers of the first-run setup routes (/setup/...).
#include "server/accounts/account_routes.h"
#include "server/http/api_routes.h"

namespace orvo::server {

void register_setup_handlers(const AccountRoutes& parts, ApiHandlers& api);

}  // namespace orvo::server
