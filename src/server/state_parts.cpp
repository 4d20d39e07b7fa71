#include "server/state_parts.h"

#include "config/data_dir.h"
#include "server/app_state.h"
#include "server/chat/chat_install_code.h"
#include "server/chat/chat_run.h"
#include "server/cloud_account/account_service.h"
#include "server/marketplace/install_state_cache.h"
#include "server/runs/event_hub.h"
#include "server/startup/post_connect.h"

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

CloudAccountParts cloud_account_parts(const AppState& state) {
    CloudAccountParts parts;
    parts.store = state.store;
    parts.comm = state.comm_plugins;
    parts.orvoai = state.config.OrvoAI;
    parts.port = state.config.Port;
    if (auto dir = config::resolve_data_dir()) parts.data_dir = *dir;
    if (state.hub) parts.events = EventHub::event_sink(state.hub);
    parts.memory = std::make_shared<AccountMemory>();
    parts.plugins = state.plugin_store;
    parts.post_connect = post_connect_sequence(state);
    return parts;
}

SignInParts sign_in_parts(const AppState& state) {
    SignInParts parts{state.store.get(), state.config.OrvoAI.ApiURL, state.config.Port, {}};
    parts.after_store = [reload = provider_reload_parts(state)] { reload_providers(reload); };
    return parts;
}

MarketplaceRoutes marketplace_routes(const AppState& state) {
    auto account = std::make_shared<const CloudAccountParts>(cloud_account_parts(state));
    return MarketplaceRoutes{
        MarketplaceParts{state.store, state.config.OrvoAI.ApiURL, std::make_shared<StoreCache>(), std::nullopt,
                         std::make_shared<InstallStateCache>()},
        InstallCodeParts{install_services(state),
                         [account](std::string_view code) { return connect_with_code(*account, code); }}};
}

CompactParts compact_parts(const AppState& state) {
    return CompactParts{state.store, state.sessions, state.runner, state.hub};
}

SessionCommandParts session_command_parts(const AppState& state) {
    return SessionCommandParts{state.store,
                               state.sessions,
                               state.hub,
                               state.agents.active,
                               SessionModelParts{provider_reload_parts(state), state.model_catalog},
                               compact_parts(state)};
}

RunStarter run_starter(const AppState& state) {
    return RunStarter{.store = state.store,
                      .hub = state.hub,
                      .runner = state.runner,
                      .run_registry = state.run_registry,
                      .goals = state.goals,
                      .tools = state.tools,
                      .sessions = state.sessions,
                      .main_lane = state.main_lane,
                      .lanes = state.lanes,
                      .providers = state.providers,
                      .concurrency = state.concurrency,
                      .comm_plugins = state.comm_plugins,
                      .channel_providers = state.channel_providers,
                      .comm_pending_approvals = state.comm_pending_approvals,
                      .comm_pending_asks = state.comm_pending_asks,
                      .plugin_store = state.plugin_store,
                      .gateway_usage = state.gateway_usage,
                      .active_agents = state.agents.active};
}

}  // namespace orvo::server
