#pragma once
// The top-level router of the local server: every route the listener serves,
// with its layers, built once from the application state after start-up.
// The listener (listener.h) binds it; build_router only assembles routes.
#include "net/router.h"

namespace orvo::server {

struct AppState;

// The complete route table: /health, /server.json, /agent/mcp, the API under
// /api/v1, the sockets, the app files and the web interface fallback, wrapped
// in their layers. Each handler keeps its own copy of `state`.
net::Router build_router(const AppState& state);

}  // namespace orvo::server
