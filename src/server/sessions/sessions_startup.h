#pragma once
// The session routes at start-up, once the runner's sessions exist: the
// sessions themselves, the profile, settings, advisors, heartbeat, channel
// messages, handles and the status of the running server.
#include <memory>
#include <string>

#include "server/http/subsystem_registries.h"
#include "server/sessions/advisor_service.h"
#include "server/sessions/status_handlers.h"

namespace orvo::agent {
class SessionManager;
}

namespace orvo::server {

struct SessionRoutes {
    std::shared_ptr<db::Store> store;
    std::string cloud_api_url;  // the profile and handle routes ask the cloud there
    std::shared_ptr<agent::SessionManager> sessions;
    AdvisorServiceParts advisors;
    StatusRoutes status;
};

void start_sessions(SessionRoutes routes, SubsystemRegistries into);

}  // namespace orvo::server
