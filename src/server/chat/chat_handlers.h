#pragma once
// Handlers of the chats and messages routes (/chats...): plain storage
// operations over `chats` and `chat_messages`; none starts a run, touches a
// session's counters (the fresh companion conversation aside) or sends a
// client event.
#include <memory>

#include "server/http/api_routes.h"

namespace orvo::db {
class Store;
}
namespace orvo::agent {
class SessionManager;
}

namespace orvo::server {

// What the chat routes read: the store (without it the routes keep their
// stubs) and the runner's session manager (may be empty).
struct ChatRoutes {
    std::shared_ptr<db::Store> store;
    std::shared_ptr<agent::SessionManager> sessions;
};

void register_chat_handlers(const ChatRoutes& parts, ApiHandlers& api);

}  // namespace orvo::server
