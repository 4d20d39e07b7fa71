#pragma once
// Handlers of the channel message routes (/agent/channels/{channelId}/...).
#include <memory>

#include "server/http/api_routes.h"

namespace orvo::db {
class Store;
}

namespace orvo::server {

void register_channel_message_handlers(std::shared_ptr<db::Store> store, ApiHandlers& api);

}  // namespace orvo::server
