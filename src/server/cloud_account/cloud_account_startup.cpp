#include "server/cloud_account/cloud_account_startup.h"

#include <utility>

#include "server/cloud_account/cloud_account_handlers.h"

namespace orvo::server {

void start_cloud_account(CloudAccountParts parts, SubsystemRegistries into) {
    register_cloud_account_handlers(std::move(parts), into.handlers);
}

}  // namespace orvo::server
