#include "server/api_handlers.h"

#include "agent/runner.h"
#include "config/data_dir.h"
#include "secrets/credential.h"

#include "server/accounts/auth_handlers.h"
#include "server/accounts/entity_config_handlers.h"
#include "server/accounts/notification_handlers.h"
#include "server/accounts/setup_handlers.h"
#include "server/accounts/user_handlers.h"
#include "server/agents/agents_handlers.h"
#include "server/app_state.h"
#include "server/apps/app_api_handlers.h"
#include "server/apps/app_bridge.h"
#include "server/chat/chat_handlers.h"
#include "server/cloud_account/cloud_account_handlers.h"
#include "server/commander/commander_handlers.h"
#include "server/files/file_handlers.h"
#include "server/integrations/integration_handlers.h"
#include "server/marketplace/marketplace_handlers.h"
#include "server/memory/memory_handlers.h"
#include "server/providers/model_handlers.h"
#include "server/providers/provider_handlers.h"
#include "server/sessions/profile_handlers.h"
#include "server/sessions/session_handlers.h"
#include "server/sessions/advisor_handlers.h"
#include "server/sessions/channel_message_handlers.h"
#include "server/sessions/handle_handlers.h"
#include "server/sessions/heartbeat_handlers.h"
#include "server/sessions/settings_handlers.h"
#include "server/sessions/status_handlers.h"
#include "server/agents/agent_workers_startup.h"
#include "server/plugins/plugin_switch_service.h"
#include "server/plugins/plugins_handlers.h"
#include "server/workflows/workflow_uninstall.h"
#include "db/integration_queries.h"
#include "mcp/bridge.h"
#include "tools/skills/loader.h"
#include "agent/definitions/agent_loader.h"
#include "server/skills/skills_handlers.h"
#include "server/state_parts.h"
#include "server/workflows/binding_run_handlers.h"
#include "server/workflows/workflow_manager.h"
#include "server/workflows/workflows_handlers.h"

namespace orvo::server {

AgentsRoutes agents_routes(const AppState& state) {
    return AgentsRoutes{{state.store, state.agents, state.hub, state.run_registry, run_starter(state), state.plugin_store,
                         agent_workers_of(state.workflows), state.app_lifecycle, state.install_services_slot,
                         KinnPresence{state.store, state.config.OrvoAI.ApiURL, state.personal_kinn_id,
                                      state.install_services_slot},
                         state.tool_events},
                        state.sessions,
                        SkillReplayParts{state.tools ? state.tools
                                                     : state.runner ? state.runner->services().tool_registry
                                                                    : nullptr,
                                         state.skill_loader}};
}

// The state's own provider list and tool registry, else the runner's.
StatusRoutes status_routes(const AppState& state) {
    StatusRoutes routes{state.lanes, state.providers, state.tools, state.store};
    if (!routes.providers && state.runner) routes.providers = state.runner->services().providers;
    if (!routes.tools && state.runner) routes.tools = state.runner->services().tool_registry;
    return routes;
}

WorkflowCatalogParts workflows_routes(const AppState& state) {
    // The folders the manager was started with (start-up resolved them).
    return WorkflowCatalogParts{state.store, state.hub, state.workflows,
                                state.workflows ? state.workflows->parts().data_dir : std::filesystem::path(),
                                state.install_services_slot};
}

// Each kind removed the way its own routes remove it.
ProductUninstallParts product_uninstall_parts(const AppState& state) {
    ProductUninstallParts parts{.store = state.store, .api_base_url = state.config.OrvoAI.ApiURL};
    if (auto data = config::resolve_data_dir()) parts.data_dir = *data;
    auto agents = std::make_shared<const AgentsService>(agents_routes(state).service);
    parts.remove_agent = [agents](const std::string& id) { return agents->remove(id); };
    if (state.plugin_store)
        parts.remove_plugin = [switches = PluginSwitchParts{state.plugin_store, state.store, state.hooks, state.tools,
                                                            agent_workers_of(state.workflows)}](std::string_view slug) {
            if (auto done = remove_plugin(switches, slug); !done)
                return types::Result<void>(std::unexpected(types::CoreError::internal(done.error().display())));
            return types::Result<void>();
        };
    parts.remove_workflow = [store = state.store, manager = state.workflows,
                             roots = workflow_roots(parts.data_dir)](const db::WorkflowRow& row) {
        return uninstall_workflow(*store, manager.get(), roots, row);
    };
    parts.remove_integration = [store = state.store, bridge = state.mcp_bridge](const std::string& id) {
        if (bridge) bridge->disconnect(id);
        return db::delete_mcp_integration(*store, id);
    };
    if (auto loader = state.agents.loader) parts.reload_agents = [loader] { loader->load_agents_from_filesystem(); };
    if (auto skills = state.skill_loader) parts.reload_skills = [skills] { skills->reload(); };
    return parts;
}

void register_api_handlers(const AppState& state, ApiHandlers& api) {
    register_chat_handlers({state.store, state.sessions}, api);
    register_provider_handlers(provider_reload_parts(state), api);
    register_model_handlers(model_routes(state), api);
    register_memory_handlers({state.store, state.memory_embedder}, api);
    register_profile_handlers(state.store, state.config.OrvoAI.ApiURL, api);
    register_settings_handlers(state.store, api);
    register_advisor_handlers({state.store, state.advisor_loader}, api);
    register_heartbeat_handlers(state.store, api);
    register_channel_message_handlers(state.store, api);
    register_handle_handlers(state.store, state.config.OrvoAI.ApiURL, api);
    register_session_handlers(state.store, state.sessions, api);
    register_status_handlers(status_routes(state), api);
    const AccountRoutes accounts{state.store, state.config.Auth, state.config.OAuth, state.local_user_id};
    register_user_handlers(accounts, api);
    register_notification_handlers(accounts, api);
    register_entity_config_handlers(state.store, api);
    register_auth_handlers(accounts, api);
    register_setup_handlers(accounts, api);
    register_agents_handlers(agents_routes(state), api);
    apps::register_app_bridge_handler(state.app_lifecycle, api);
    register_integration_handlers(integration_routes(state), api);
    register_skills_handlers({state.skill_loader, state.store, &secrets::credential_encryptor()}, api);
    register_plugins_handlers({state.plugin_store, state.store, &secrets::credential_encryptor(), state.tools,
                               state.hooks, state.skill_loader, state.agents.loader, state.sessions,
                               state.tool_events, state.hub, state.config.OrvoAI.ApiURL,
                               agent_workers_of(state.workflows)},
                              api);
    if (state.workflows) {
        register_workflows_handlers(workflows_routes(state), api);
        register_binding_run_handlers({state.store, state.hub, state.workflows}, api);
    }
    register_file_handlers({state.store, state.config.OrvoAI.ApiURL}, state.plugin_store, api);
    register_commander_handlers({state.store, state.agents.active}, api);
    register_cloud_account_handlers(cloud_account_parts(state), api);
    auto marketplace = marketplace_routes(state);
    marketplace.uninstall = product_uninstall_parts(state);
    register_marketplace_handlers(std::move(marketplace), api);
    apps::register_app_api_handlers({state.store, state.apps, state.agents.loader, state.config.Port,
                                     status_routes(state).providers, state.concurrency,
                                     std::make_shared<const RunStarter>(run_starter(state))},
                                    api);
    if (state.subsystem_handlers) api.set_all(*state.subsystem_handlers);
}

}  // namespace orvo::server
