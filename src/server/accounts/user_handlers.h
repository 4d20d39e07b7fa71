#pragma once
// Handlers of the own-account routes (/user/me, its profile, preferences,
// terms, permissions and approved commands).
#include "server/accounts/account_routes.h"
#include "server/http/api_routes.h"

namespace orvo::server {

void register_user_handlers(const AccountRoutes& parts, ApiHandlers& api);

}  // namespace orvo::server
