#include "server/state_parts.h"

#include <nlohmann/json.hpp>

#include "agent/definitions/agent_loader.h"
#include "agent/runner.h"
#include "config/data_dir.h"
#include "core/runtime.h"
#include "db/integration_queries.h"
#include "mcp/bridge.h"
#include "qapp/package/cloud_trust.h"
#include "server/a2ui/a2ui_manager.h"
#include "server/agents/agent_workers_startup.h"
#include "server/app_state.h"
#include "server/apps/app_lifecycle.h"
#include "server/channels/channel_reply.h"
#include "server/chat/chat_install_code.h"
#include "server/chat/chat_run.h"
#include "server/cloud_account/account_service.h"
#include "server/cloud_account/post_connect.h"
#include "server/inbound/inbound_services.h"
#include "server/marketplace/install_state_cache.h"
#include "server/plugins/plugin_switch_service.h"
#include "server/runs/event_hub.h"
#include "server/workflows/workflow_manager.h"
#include "server/workflows/workflow_uninstall.h"
#include "tools/install/install_services_slot.h"
#include "tools/skills/loader.h"

namespace orvo::server {

AgentsRoutes agents_routes(const AppState& state) {
    return AgentsRoutes{
        {state.store, state.agents, state.runs.hub, state.runs.run_registry, run_starter(state), state.plugin_store,
         agent_workers_of(state.workflows), state.app_lifecycle, state.install_services_slot,
         KinnPresence{state.store, state.config.OrvoAI.ApiURL, state.tables.personal_kinn_id,
                      state.install_services_slot},
         state.tool_events},
        state.runs.sessions,
        SkillReplayParts{state.tools         ? state.tools
                         : state.runs.runner ? state.runs.runner->services().tool_registry
                                             : nullptr,
                         state.skill_loader}};
}

StatusRoutes status_routes(const AppState& state) {
    StatusRoutes routes{state.runs.lanes, state.runs.providers, state.tools, state.store};
    if (!routes.providers && state.runs.runner) routes.providers = state.runs.runner->services().providers;
    if (!routes.tools && state.runs.runner) routes.tools = state.runs.runner->services().tool_registry;
    return routes;
}

SessionRoutes session_routes(const AppState& state) {
    return SessionRoutes{state.store,
                         state.config.OrvoAI.ApiURL,
                         state.runs.sessions,
                         {state.store, state.advisor_loader},
                         status_routes(state)};
}

namespace {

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

}  // namespace

ModelRoutingParts model_routing_parts(const AppState& state) {
    return ModelRoutingParts{state.store, state.runs.providers, state.model_selector, state.tables.live_catalog};
}

ProviderReloadParts provider_reload_parts(const AppState& state) {
    return ProviderReloadParts{state.store,
                               state.runs.runner,
                               model_routing_parts(state),
                               state.plugin_providers,
                               state.config.OrvoAI.RavikURL,
                               state.config.Port};
}

ModelRoutes model_routes(const AppState& state) { return ModelRoutes{provider_reload_parts(state), state.cli_tools}; }

IntegrationRoutes integration_routes(const AppState& state) {
    return IntegrationRoutes{state.store, state.integrations, state.mcp_bridge, state.tools, state.config.Port,
                             state.config.OrvoAI.TunnelURL};
}

CloudAccountParts cloud_account_parts(const AppState& state) {
    CloudAccountParts parts;
    parts.store = state.store;
    parts.comm = state.tables.comm_plugins;
    parts.orvoai = state.config.OrvoAI;
    parts.port = state.config.Port;
    if (auto dir = config::resolve_data_dir()) parts.data_dir = *dir;
    if (state.runs.hub) parts.events = EventHub::event_sink(state.runs.hub);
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
                         [account](std::string_view code) { return connect_with_code(*account, code); }},
        product_uninstall_parts(state)};
}

tools::ArtifactUpdateServices artifact_update_services(const AppState& state) {
    tools::ArtifactUpdateServices services{.install = install_services(state)};
    if (auto loader = state.agents.loader) {
        services.agent_version = [loader](std::string_view name) -> std::optional<std::string> {
            auto loaded = loader->get_loaded_agent(name);
            return loaded ? loaded->manifest_version : std::nullopt;
        };
    }
    if (auto apps = state.app_lifecycle)
        services.agent_updated = [apps](std::string_view agent_id) { apps->relaunch_app(agent_id); };
    return services;
}

CompactParts compact_parts(const AppState& state) {
    return CompactParts{state.store, state.runs.sessions, state.runs.runner, state.runs.hub};
}

SessionCommandParts session_command_parts(const AppState& state) {
    return SessionCommandParts{state.store,
                               state.runs.sessions,
                               state.runs.hub,
                               state.agents.active,
                               SessionModelParts{provider_reload_parts(state), state.model_catalog},
                               compact_parts(state)};
}

RunStarter run_starter(const AppState& state) {
    return RunStarter{.store = state.store,
                      .hub = state.runs.hub,
                      .runner = state.runs.runner,
                      .run_registry = state.runs.run_registry,
                      .goals = state.tables.goals,
                      .tools = state.tools,
                      .sessions = state.runs.sessions,
                      .main_lane = state.runs.main_lane,
                      .lanes = state.runs.lanes,
                      .providers = state.runs.providers,
                      .concurrency = state.concurrency,
                      .comm_plugins = state.tables.comm_plugins,
                      .channel_providers = state.tables.channel_providers,
                      .comm_pending_approvals = state.tables.comm_pending_approvals,
                      .comm_pending_asks = state.tables.comm_pending_asks,
                      .plugin_store = state.plugin_store,
                      .reply_sinks = channel_reply_sink,
                      .gateway_usage = state.tables.gateway_usage,
                      .active_agents = state.agents.active};
}

WorkflowStartParts workflow_start_parts(const AppState& state) {
    return WorkflowStartParts{.store = state.store,
                              .hub = state.runs.hub,
                              .providers = state.runs.providers,
                              .tools = state.tools,
                              .tool_events = state.tool_events,
                              .skills = state.skill_loader,
                              .install_services = state.install_services_slot};
}

AgentWorkerParts agent_worker_parts(const AppState& state) {
    return AgentWorkerParts{.store = state.store,
                            .plugin_store = state.plugin_store,
                            .workflows = state.workflows,
                            .runs = std::make_shared<const RunStarter>(run_starter(state)),
                            .run_registry = state.runs.run_registry,
                            .event_subscriptions = state.event_subscriptions,
                            .tool_events = state.tool_events,
                            .channel_bridges = state.channel_bridges,
                            .hub = state.runs.hub,
                            .active_agents = state.agents.active};
}

apps::AppSidecarParts app_sidecar_parts(const AppState& state) {
    return apps::AppSidecarParts{.registry = state.apps,
                                 .lifecycle = state.app_lifecycle,
                                 .store = state.store,
                                 .hub = state.runs.hub,
                                 .tools = state.tools,
                                 .skills = state.skill_loader,
                                 .active_agents = state.agents.active,
                                 .agent_loader = state.agents.loader,
                                 .server_port = state.config.Port,
                                 .providers = state.runs.providers ? state.runs.providers
                                              : state.runs.runner  ? state.runs.runner->services().providers
                                                                   : nullptr,
                                 .concurrency = state.concurrency,
                                 .runs = std::make_shared<const RunStarter>(run_starter(state))};
}

InstallServicesSource install_services_source(const AppState& state) {
    return [slot = state.install_services_slot, store = state.store, api = state.config.OrvoAI.ApiURL,
            skills = state.skill_loader, plugins = state.plugin_store, hub = state.runs.hub] {
        if (auto running = slot ? slot->get() : nullptr) return *running;
        tools::InstallServices services{.store = store, .api_base_url = api, .skills = skills, .plugins = plugins};
        if (hub) {
            services.events = [hub](std::string_view type, const nlohmann::json& data) {
                hub->broadcast_event(std::string(type), data);
            };
        }
        if (skills) {
            services.skills_root = skills->installed_dir();
        } else if (auto orvo = config::orvo_dir()) {
            services.skills_root = *orvo / "skills";
        }
        return services;
    };
}

tools::InstallServices install_services(const AppState& state) { return install_services_source(state)(); }

RunningInstallParts running_install_parts(const AppState& state, std::shared_ptr<agent::worker::AgentWorkers> workers,
                                          CloudLink link) {
    return RunningInstallParts{.base = install_services(state),
                               .agent_loader = state.agents.loader,
                               .agent_registry = state.agent_registry_slot,
                               .subscriptions = state.event_subscriptions,
                               .tools = state.tools,
                               .hooks = state.hooks,
                               .integrations = state.integrations,
                               .workers = std::move(workers),
                               .tool_events = state.tool_events,
                               .personal_kinn_id = state.tables.personal_kinn_id,
                               .link = std::move(link)};
}

ChatDispatchParts chat_dispatch_parts(const AppState& state) {
    return ChatDispatchParts{run_starter(state), session_command_parts(state), install_services_source(state),
                             state.config.OrvoAI.ApiURL, state.config.OrvoAI.RavikURL};
}

InboundServices inbound_services(const AppState& state) {
    InboundServices s;
    s.store = state.store;
    s.hub = state.runs.hub;
    s.tool_events = state.tool_events;
    s.comm = state.tables.comm_plugins;
    s.runs = run_starter(state);
    s.run_registry = state.runs.run_registry;
    s.sessions = state.runs.sessions;
    s.pending_approvals = state.tables.pending_approvals;
    s.comm_pending_approvals = state.tables.comm_pending_approvals;
    s.comm_pending_asks = state.tables.comm_pending_asks;
    s.pending_asks = state.tables.pending_answers;
    s.active_agents = state.agents.active;
    s.personal_kinn_id = state.tables.personal_kinn_id;
    s.inbound = state.tables.inbound;
    s.sidecar_tools = state.sidecar_tools;
    s.installs = state.install_services_slot;
    const auto data_dir = config::resolve_data_dir();
    s.revocations = std::make_shared<qapp::RevocationCache>(
        state.config.OrvoAI.ApiURL, std::chrono::minutes(5), qapp::SteadyClock{}, nullptr,
        data_dir ? qapp::saved_revocations_path(*data_dir) : std::filesystem::path{});
    if (data_dir) s.uploads_dir = *data_dir / "files" / "uploads";
    s.cloud_api_url = state.config.OrvoAI.ApiURL;
    s.ravik_url = state.config.OrvoAI.RavikURL;
    s.bot_id = [] { return config::read_bot_id(); };
    return s;
}

PostConnectParts post_connect_parts(const AppState& state) {
    PostConnectParts after{
        state.store, state.config.OrvoAI.ApiURL, state.tables.personal_kinn_id, {}, state.tables.comm_plugins};
    if (state.agents.loader)
        after.definition_names = [loader = std::weak_ptr(state.agents.loader)] {
            std::unordered_map<std::string, std::string> names;
            if (auto l = loader.lock())
                for (const auto& a : l->list_loaded_agents())
                    if (!a.def.id.empty()) names.emplace(a.def.id, a.def.name);
            return names;
        };
    return after;
}

std::function<void()> post_connect_sequence(const AppState& state) {
    return [after = post_connect_parts(state)] { post_connect(after); };
}

CloudLink cloud_link(const AppState& state, const config::OrvoAIConfig& orvoai, std::filesystem::path data_dir) {
    CloudLink link{state.tables.comm_plugins, state.store, orvoai, std::move(data_dir)};
    if (state.runs.hub) link.events = EventHub::event_sink(state.runs.hub);
    link.post_connect = post_connect_sequence(state);
    return link;
}

SocketBundle socket_bundle(const AppState& state) {
    SocketBundle bundle{state.runs.hub,
                        state.runs.run_registry,
                        state.store,
                        state.runs.sessions,
                        state.tables.pending_approvals,
                        state.tables.pending_answers,
                        state.tables.plan_approvals,
                        state.runs.presence};
    auto chat = std::make_shared<const ChatDispatchParts>(chat_dispatch_parts(state));
    bundle.chat = [chat](const nlohmann::json& frame) { dispatch_chat(*chat, frame, ChatSource::interface); };
    bundle.rewrite = [chat](const nlohmann::json& frame) { dispatch_rewrite(*chat, frame); };
    bundle.compact = [parts = compact_parts(state)](std::string session_key) {
        start_compact_session_task(parts, std::move(session_key));
    };
    if (auto actions = app_action_parts(state)) {
        bundle.a2ui_close = [surfaces = state.a2ui](std::string surface_id) {
            core::spawn([surfaces, id = std::move(surface_id)] { a2ui::handle_a2ui_close(*surfaces, id); },
                        "a2ui close");
        };
        bundle.a2ui_action = [parts = std::move(*actions)](std::string agent_id, std::string surface_id,
                                                           std::string name, std::string component,
                                                           nlohmann::json context) {
            a2ui::A2uiAction action{a2ui::A2uiActionSource::web, std::move(agent_id), std::move(surface_id),
                                    std::move(name), std::move(component), std::move(context)};
            core::spawn([parts, action = std::move(action)] { a2ui::handle_a2ui_action(parts, action); }, "a2ui action");
        };
    }
    return bundle;
}

VoiceParts voice_parts(const AppState& state) { return VoiceParts{run_starter(state), state.config.OrvoAI.RavikURL}; }

mcp_server::McpServerParts mcp_server_parts(const AppState& state) {
    return mcp_server::McpServerParts{state.store, state.runs.runner, state.tools, state.runs.sessions,
                                      state.tool_events};
}

std::optional<a2ui::A2uiActionParts> app_action_parts(const AppState& state) {
    if (!state.a2ui) return std::nullopt;
    return a2ui::A2uiActionParts{state.a2ui, state.store, state.mcp_bridge,
                                 [starter = run_starter(state)](ChatRunRequest req) { starter.start(std::move(req)); }};
}

}  // namespace orvo::server
