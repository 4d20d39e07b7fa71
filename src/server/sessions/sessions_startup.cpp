/*
 * Registers the handlers of the session-related routes in one API table, handing each group the
 * parts it needs.
 */
#include "server/sessions/sessions_startup.h"

#include <utility>

#include "server/channels/channel_message_handlers.h"
#include "server/sessions/advisor_handlers.h"
#include "server/sessions/handle_handlers.h"
#include "server/sessions/heartbeat_handlers.h"
#include "server/sessions/profile_handlers.h"
#include "server/sessions/session_handlers.h"
#include "server/sessions/settings_handlers.h"

namespace orvo::server {

// Takes `routes` by value so that its parts can be moved out. The store is copied each time
// because several groups share it; advisors, sessions and status each go to one group and must not
// be used again after their move.
void start_sessions(SessionRoutes routes, SubsystemRegistries into) {
    auto& api = into.handlers;
    register_profile_handlers(routes.store, routes.cloud_api_url, api);
    register_settings_handlers(routes.store, api);
    register_advisor_handlers(std::move(routes.advisors), api);
    register_heartbeat_handlers(routes.store, api);
    register_channel_message_handlers(routes.store, api);
    register_handle_handlers(routes.store, routes.cloud_api_url, api);
    register_session_handlers(routes.store, std::move(routes.sessions), api);
    register_status_handlers(std::move(routes.status), api);
}

}  // namespace orvo::server
