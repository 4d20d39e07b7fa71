#pragma once
// Handlers of the agent profile routes (GET and PUT /agent/profile) and of
// the personality presets the profile form offers (GET
// /agent/personality-presets).
#include <memory>

#include "server/http/api_routes.h"

namespace orvo::db {
class Store;
}

namespace orvo::server {

void register_profile_handlers(std::shared_ptr<db::Store> store, ApiHandlers& api);

}  // namespace orvo::server
