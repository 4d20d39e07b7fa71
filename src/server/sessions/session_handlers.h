#pragma once
// Handlers of the session routes: GET /agent/sessions, GET
// /agent/sessions/{id}/messages (by session id or session key) and DELETE
// /agent/sessions/{id}.
#include <memory>

#include "server/http/api_routes.h"

namespace orvo::db {
class Store;
}
namespace orvo::agent {
class SessionManager;
}

namespace orvo::server {

void register_session_handlers(std::shared_ptr<db::Store> store, std::shared_ptr<agent::SessionManager> sessions, ApiHandlers& api);

}  // namespace orvo::server
