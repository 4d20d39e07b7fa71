#pragma once
// Handlers of the agent settings routes (GET and PUT /agent/settings).
#include <memory>

#include "server/http/api_routes.h"

namespace orvo::db {
class Store;
}

namespace orvo::server {

void register_settings_handlers(std::shared_ptr<db::Store> store, ApiHandlers& api);

}  // namespace orvo::server
