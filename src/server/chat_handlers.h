#pragma once
// Handlers of the chats and messages routes (/chats...).
#include "server/api_routes.h"

namespace orvo::server {

struct AppState;

void register_chat_handlers(const AppState& state, ApiHandlers& api);

}  // namespace orvo::server
