/*
 * Resolves the id of the desktop user and registers the account handlers in one table. A user that
 * cannot be resolved ends in an empty id and not in an error, so start-up carries on without one.
 */
#include "server/accounts/accounts_startup.h"

#include "core/log.h"
#include "db/profile_queries.h"
#include "server/accounts/auth_handlers.h"
#include "server/accounts/entity_config_handlers.h"
#include "server/accounts/notification_handlers.h"
#include "server/accounts/setup_handlers.h"
#include "server/accounts/user_handlers.h"

namespace orvo::server {

std::string start_local_user(const db::Store* store) {
    if (!store) return {};
    auto user = db::ensure_local_user(*store);
    if (user) return std::move(*user);
    static const core::Logger log("orvo_server");
    log.warn("failed to resolve the local user: " + user.error().to_string());
    return {};
}

void start_accounts(const AccountRoutes& routes, SubsystemRegistries into) {
    register_user_handlers(routes, into.handlers);
    register_notification_handlers(routes, into.handlers);
    // The entity settings take only the store, while the other groups get the whole record.
    register_entity_config_handlers(routes.store, into.handlers);
    register_auth_handlers(routes, into.handlers);
    register_setup_handlers(routes, into.handlers);
}

}  // namespace orvo::server
