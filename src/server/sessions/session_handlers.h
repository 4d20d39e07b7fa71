#pragma once
// Handlers of the session routes: GET /agent/sessions, GET
// /agent/sessions/{id}/messages (by session id or session key) and DELETE
// /agent/sessions/{id}.
#include "server/http/api_routes.h"

namespace orvo::server {

struct AppState;

void register_session_handlers(const AppState& state, ApiHandlers& api);

}  // namespace orvo::server
