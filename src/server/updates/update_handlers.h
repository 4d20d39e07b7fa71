#pragma once
// Handlers of GET /update/check and POST /update/apply.
#include <memory>

#include "server/http/api_routes.h"

namespace orvo::server {

class UpdateService;

void register_update_handlers(std::shared_ptr<UpdateService> service, ApiHandlers& api);

}  // namespace orvo::server
