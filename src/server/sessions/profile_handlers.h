#pragma once
// Handlers of the agent profile routes (GET and PUT /agent/profile) and of
// the personality presets the profile form offers (GET
// /agent/personality-presets). A change that gives a name also sends the
// profile's name to the bot's record at the OrvoAI API `api_base_url`.
#include <memory>
#include <string>

#include "server/http/api_routes.h"

namespace orvo::db {
class Store;
}

namespace orvo::server {

void register_profile_handlers(std::shared_ptr<db::Store> store, std::string api_base_url, ApiHandlers& api);

}  // namespace orvo::server
