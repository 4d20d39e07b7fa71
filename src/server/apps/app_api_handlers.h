#pragma once
// Handlers of the app API under /api/v1/apps/{agent_id}/: identity, storage,
// the HTTP proxy and the interface files. The token-gated routes pass the
// app gate first.
#include <cstdint>
#include <memory>

#include "server/http/api_routes.h"

namespace orvo::db {
class Store;
}
namespace orvo::agent {
class AgentLoader;
}

namespace orvo::server::apps {

class AppRegistry;

struct AppApiParts {
    std::shared_ptr<db::Store> store;
    std::shared_ptr<AppRegistry> apps;           // the running apps (the gate reads it)
    std::shared_ptr<agent::AgentLoader> loader;  // interface folders of loaded agents
    std::uint16_t server_port = 27895;           // the proxy never reaches it on this machine
};

void register_app_api_handlers(AppApiParts parts, ApiHandlers& api);

}  // namespace orvo::server::apps
