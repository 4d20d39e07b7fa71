#pragma once
// Handlers of the app API under /api/v1/apps/{agent_id}/: identity, storage,
// the HTTP proxy, model completion, agent runs and the interface files. The token-gated routes pass the
// app gate first.
#include <chrono>
#include <cstdint>
#include <memory>

#include "server/http/api_routes.h"

namespace orvo::db {
class Store;
}
namespace orvo::agent {
class AgentLoader;
class ProviderList;
}
namespace orvo::agent::concurrency {
class ConcurrencyController;
}

namespace orvo::server {
struct RunStarter;
}

namespace orvo::server::apps {

class AppRegistry;

struct AppApiParts {
    std::shared_ptr<db::Store> store;
    std::shared_ptr<AppRegistry> apps;           // the running apps (the gate reads it)
    std::shared_ptr<agent::AgentLoader> loader;  // interface folders of loaded agents
    std::uint16_t server_port = 27895;           // the proxy never reaches it on this machine
    std::shared_ptr<agent::ProviderList> providers;  // the first one answers the model routes
    std::shared_ptr<agent::concurrency::ConcurrencyController> concurrency;  // model-call permits
    std::shared_ptr<const RunStarter> runs;  // starts the agent routes' runs (none: they are refused)
    std::chrono::milliseconds invoke_limit = std::chrono::minutes(10);  // an invoke gives up after it
    bool proxy_loopback_reachable = false;  // tests only: their peers listen on loopback
};

void register_app_api_handlers(AppApiParts parts, ApiHandlers& api);

}  // namespace orvo::server::apps
