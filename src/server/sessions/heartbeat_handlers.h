#pragma once
// Handlers of the heartbeat file routes (GET and PUT /agent/heartbeat).
#include <memory>

#include "server/http/api_routes.h"

namespace orvo::db {
class Store;
}

namespace orvo::server {

void register_heartbeat_handlers(std::shared_ptr<db::Store> store, ApiHandlers& api);

}  // namespace orvo::server
