#pragma once
// Handlers of the chats and messages routes (/chats...): plain storage
// operations over `chats` and `chat_messages`; none starts a run, touches a
// session's counters (the fresh companion conversation aside) or sends a
// client event.
#include "server/http/api_routes.h"

namespace orvo::server {

struct AppState;

void register_chat_handlers(const AppState& state, ApiHandlers& api);

}  // namespace orvo::server
