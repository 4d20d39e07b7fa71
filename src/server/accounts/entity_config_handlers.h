#pragma once
// Handlers of the entity configuration routes (/entity-config/{type}/{id}).
#include <memory>

#include "server/http/api_routes.h"

namespace orvo::db {
class Store;
}

namespace orvo::server {

void register_entity_config_handlers(std::shared_ptr<db::Store> store, ApiHandlers& api);

}  // namespace orvo::server
