#include "server/accounts/accounts_startup.h"

#include "server/accounts/auth_handlers.h"
#include "server/accounts/entity_config_handlers.h"
#include "server/accounts/notification_handlers.h"
#include "server/accounts/setup_handlers.h"
#include "server/accounts/user_handlers.h"

namespace orvo::server {

void start_accounts(const AccountRoutes& routes, SubsystemRegistries into) {
    register_user_handlers(routes, into.handlers);
    register_notification_handlers(routes, into.handlers);
    register_entity_config_handlers(routes.store, into.handlers);
    register_auth_handlers(routes, into.handlers);
    register_setup_handlers(routes, into.handlers);
}

}  // namespace orvo::server
