#pragma once
// Handler of GET /agent/handle-available.
#include <memory>
#include <string>

#include "server/http/api_routes.h"

namespace orvo::db {
class Store;
}

namespace orvo::server {

// `api_base_url`: the OrvoAI API the handle is checked against.
void register_handle_handlers(std::shared_ptr<db::Store> store, std::string api_base_url, ApiHandlers& api);

}  // namespace orvo::server
