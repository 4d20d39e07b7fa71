#pragma once
// Handlers of the sign-in routes (/auth/...).
#include "server/accounts/account_routes.h"
#include "server/http/api_routes.h"

namespace orvo::server {

void register_auth_handlers(const AccountRoutes& parts, ApiHandlers& api);

}  // namespace orvo::server
