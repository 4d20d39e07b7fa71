#pragma once
// Handlers of GET /update/check and POST /update/apply. Each request reads
// the server mode anew: a cloud-hosted bot asks the cloud, a desktop
// installation its own update service (none: no release server is
// configured).
#include <memory>
#include <string>

#include "server/http/api_routes.h"

namespace orvo::db {
class Store;
}

namespace orvo::server {

class UpdateService;

struct UpdateRoutes {
    std::shared_ptr<UpdateService> service;  // may be empty
    std::shared_ptr<db::Store> store;
    std::string cloud_api_url;
};

void register_update_handlers(UpdateRoutes routes, ApiHandlers& api);

}  // namespace orvo::server
