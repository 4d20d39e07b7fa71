#pragma once
// The parts of an area's routes and services, taken from the application
// state: what run_server assembled, handed to a route group or a service as
// the few objects it reads.
#include <memory>

#include "server/chat/session_commands.h"
#include "server/cloud_account/cloud_account_parts.h"
#include "server/cloud_account/sign_in.h"
#include "server/integrations/integration_routes.h"
#include "server/marketplace/marketplace_handlers.h"
#include "server/providers/model_handlers.h"
#include "server/providers/provider_reload.h"
#include "server/routing/model_routing.h"

namespace orvo::server {

struct AppState;

ModelRoutingParts model_routing_parts(const AppState& state);
ProviderReloadParts provider_reload_parts(const AppState& state);
ModelRoutes model_routes(const AppState& state);
IntegrationRoutes integration_routes(const AppState& state);
CloudAccountParts cloud_account_parts(const AppState& state);
// The callback page's parts: the store, the API address, the port and the
// model providers' reload after a sign-in.
SignInParts sign_in_parts(const AppState& state);
MarketplaceRoutes marketplace_routes(const AppState& state);
CompactParts compact_parts(const AppState& state);
SessionCommandParts session_command_parts(const AppState& state);

}  // namespace orvo::server
