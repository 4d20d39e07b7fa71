#pragma once
// Handlers of the session routes: GET /agent/sessions, GET
// /agent/sessions/{id}/messages (by session id or session key) and DELETE
// /agent/sessions/{id}.
#include <nlohmann/json_fwd.hpp>

#include "db/session_queries.h"
#include "server/http/api_routes.h"

namespace orvo::server {

struct AppState;

// The 26 members of a session, sorted by name, absent values as null.
nlohmann::json session_json(const db::Session& session);

void register_session_handlers(const AppState& state, ApiHandlers& api);

}  // namespace orvo::server
