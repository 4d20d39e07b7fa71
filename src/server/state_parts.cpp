#include "server/state_parts.h"

#include "server/app_state.h"

namespace orvo::server {

ModelRoutingParts model_routing_parts(const AppState& state) {
    return ModelRoutingParts{state.store, state.providers, state.model_selector, state.live_catalog};
}

ProviderReloadParts provider_reload_parts(const AppState& state) {
    return ProviderReloadParts{state.store,           state.runner, model_routing_parts(state), state.plugin_providers,
                               state.config.OrvoAI.RavikURL, state.config.Port};
}

ModelRoutes model_routes(const AppState& state) { return ModelRoutes{provider_reload_parts(state), state.cli_tools}; }

IntegrationRoutes integration_routes(const AppState& state) {
    return IntegrationRoutes{state.store, state.integrations, state.mcp_bridge, state.tools, state.config.Port,
                             state.config.OrvoAI.TunnelURL};
}

}  // namespace orvo::server
