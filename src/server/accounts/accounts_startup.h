#pragma once
// The account routes at start-up: the users, their notifications, the
// per-entity settings, sign-in and the first-run set-up, acting as the
// desktop's one user.
#include "server/accounts/account_routes.h"
#include "server/http/subsystem_registries.h"

namespace orvo::server {

void start_accounts(const AccountRoutes& routes, SubsystemRegistries into);

}  // namespace orvo::server
