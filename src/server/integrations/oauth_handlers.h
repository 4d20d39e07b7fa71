#pragma once
// The OAuth sign-in routes of MCP integrations: the authorization URL,
// re-authentication and the browser callback. The work is the OAuth flow
// service's (mcp/oauth_flow.h).
#include "server/http/api_routes.h"

namespace orvo::server {

struct AppState;

void register_integration_oauth_handlers(const AppState& state, ApiHandlers& api);

}  // namespace orvo::server
