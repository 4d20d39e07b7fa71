#pragma once
// The account routes at start-up: the users, their notifications, the
// per-entity settings, sign-in and the first-run set-up, acting as the
// desktop's one user.
#include <string>

#include "server/accounts/account_routes.h"
#include "server/http/subsystem_registries.h"

namespace orvo::db {
class Store;
}

namespace orvo::server {

// The desktop's one user (db::ensure_local_user), resolved once at start-up;
// empty, with a warning logged, when there is no store or it could not give
// the user.
std::string start_local_user(const db::Store* store);

void start_accounts(const AccountRoutes& routes, SubsystemRegistries into);

}  // namespace orvo::server
