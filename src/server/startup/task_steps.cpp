#include "server/startup/task_steps.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <type_traits>

#include "mcp/token_refresher.h"
#include "qapp/auth/auth_warmup.h"
#include "qapp/plugins/plugins_startup.h"
#include "secrets/credential.h"
#include "server/agents/agent_reconciler.h"
#include "server/agents/agent_workers_startup.h"
#include "server/app_state.h"
#include "server/apps/app_startup.h"
#include "server/cloud_account/cloud_link.h"
#include "server/inbound/comm_intake.h"
#include "server/inbound/inbound_services.h"
#include "server/marketplace/marketplace_startup.h"
#include "server/plugins/plugin_token_refresher.h"
#include "server/plugins/plugins_startup.h"
#include "server/runs/event_hub.h"
#include "server/scheduler/agent_task_run.h"
#include "server/scheduler/channel_bridges.h"
#include "server/scheduler/scheduler_startup.h"
#include "server/startup/install_services.h"
#include "server/startup/tunnel_task.h"
#include "server/state_parts.h"
#include "server/updates/update_checker.h"
#include "server/updates/update_startup.h"
#include "server/workflows/workflows_startup.h"
#include "tools/event_tool/event_tool.h"
#include "tools/install/install_services_slot.h"
#include "tools/install/install_tasks.h"
#include "tools/install/updates_task.h"
#include "tools/plugin_call_rules.h"
#include "tools/registry.h"

#include "server/startup/state_steps.h"

namespace orvo::server::steps {

namespace {

using types::Result;

}  // namespace

// The agent progress forwarder, a long-lived task started once the
// application state is complete.
Result<void> agent_progress_forwarder(StartupContext& ctx) {
    ctx.handles.put(std::make_unique<AgentProgressForwarder>(ctx.state->run_registry, ctx.state->hub,
                                                             ctx.options.agent_progress_period));
    return {};
}

Result<void> workflow_dispatcher(StartupContext& ctx) {
    if (auto* events = ctx.handles.get<WorkflowEvents>()) start_workflow_dispatcher(*ctx.state, *events);
    return {};
}

// The agent workers, into the workflow manager's slot, one per active agent.
Result<void> agent_workers(StartupContext& ctx) {
    // Empty, before any bridge could register.
    if (!ctx.state->channel_bridges) ctx.state->channel_bridges = std::make_shared<ChannelBridgeRegistry>();
    ctx.handles.put(start_agent_workers(*ctx.state));
    return {};
}

// The agent folder changes applied to the rows, the active agents and the
// workers, from the channel the watcher fills.
// Every message the active cloud transport delivers is handled on a task of
// its own; registered before any transport is made active.
Result<void> inbound_handler(StartupContext& ctx) {
    register_inbound_handler(inbound_services(*ctx.state));
    return {};
}

Result<void> agent_reconciler(StartupContext& ctx) {
    auto* changes = ctx.handles.get<AgentChanges>();
    if (!changes || !ctx.state->store || !ctx.state->agents.active) return {};
    ctx.handles.put(start_agent_reconciler(
        {ctx.state->store, ctx.state->agents.active, ctx.state->hub, ctx.handles.shared<agent::worker::AgentWorkers>(),
         std::make_shared<const tools::InstallServices>(install_services(*ctx.state))},  // the running ones (row 6)
        std::move(*changes)));
    ctx.handles.reset<AgentChanges>();
    return {};
}

// Installs reach the agents, connections and account link from here on;
// the tools' installer works over the same services.
Result<void> install_services_step(StartupContext& ctx) {
    if (!ctx.state->install_services_slot) return {};
    CloudLink link{ctx.state->comm_plugins, ctx.state->store, ctx.config.OrvoAI, ctx.data_dir};
    if (ctx.state->hub) link.events = EventHub::event_sink(ctx.state->hub);
    link.post_connect = post_connect_sequence(*ctx.state);  // an ORVO code typed in the chat
    ctx.state->install_services_slot->set(std::make_shared<const tools::InstallServices>(
        running_install_services(*ctx.state, ctx.handles.shared<agent::worker::AgentWorkers>(), link)));
    if (auto* installer = ctx.handles.get<tools::CodeInstallerSlot>())
        installer->set(tools::make_code_installer(ctx.state->install_services_slot));
    // The agents created at start-up get their dependencies as an agent
    // added while running does.
    if (auto* created = ctx.handles.get<CreatedAgents>(); created && ctx.state->store) {
        install_new_agent_dependencies(*ctx.state->store, ctx.state->install_services_slot->get(),
                                       std::move(created->agents));
        ctx.handles.reset<CreatedAgents>();
    }
    return {};
}

// The scheduled tasks: the scheduler's task and the task routes.
Result<void> scheduler(StartupContext& ctx) {
    if (!ctx.state->store) return {};
    if (!ctx.state->channel_bridges) ctx.state->channel_bridges = std::make_shared<ChannelBridgeRegistry>();
    TaskRunners runners;
    runners.agent = agent_task_runner(ctx.state->runner, ctx.state->run_registry, ctx.state->hub, ctx.state->store,
                                      ctx.state->channel_bridges);
    fill_workflow_task_runners(*ctx.state, runners);
    if (auto* agent_tasks = ctx.handles.get<tools::AgentTaskRunnerSlot>(); agent_tasks && runners.agent) {
        // The event tool's run of an agent task goes the scheduler's way.
        agent_tasks->set([agent = runners.agent](const db::CronJob& job) -> std::expected<std::string, std::string> {
            auto outcome = agent(job, core::CancellationToken::none());
            if (outcome.success) return outcome.output;
            return std::unexpected(outcome.error.value_or(outcome.output));
        });
    }
    ctx.handles.put(start_scheduler(ctx.state->store, ctx.state->hub, std::move(runners), registries(ctx)));
    return {};
}

// The update routes, and the background checker: in desktop mode with a
// release server the release feed's, in server mode the cloud's.
Result<void> release_checker(StartupContext& ctx) {
    ctx.handles.put(start_updates({.release_url = ctx.config.Updates.ReleaseURL,
                                   .data_dir = ctx.data_dir,
                                   .port = static_cast<std::uint16_t>(ctx.config.Port),
                                   .hub = ctx.state->hub,
                                   .store = ctx.state->store,
                                   .cloud_api_url = ctx.config.OrvoAI.ApiURL},
                                  registries(ctx)));
    return {};
}

// The marketplace routes, and the installed artifacts checked for updates
// a minute after start-up, then every few hours; the automatic ones applied.
Result<void> marketplace(StartupContext& ctx) {
    ctx.handles.put(
        start_marketplace(marketplace_routes(*ctx.state), artifact_update_services(*ctx.state), registries(ctx)));
    return {};
}

// The heartbeat of the main assistant, agents and channels.
Result<void> heartbeat(StartupContext& ctx) {
    ctx.handles.put(start_heartbeat(*ctx.state));
    return {};
}

// Plugins that come, change or go while the server runs have their hooks
// kept in step, and the clients hear "plugin_changed" {"slug","action"}.
Result<void> plugin_watcher(StartupContext& ctx) {
    if (!ctx.state->plugin_store) return {};
    std::weak_ptr<EventHub> hub = ctx.state->hub;
    // The plugin tool's description and schema name the plugins: the next
    // turn offers them as they are now.
    std::weak_ptr<tools::ToolRegistry> registry = ctx.state->tools;
    ctx.handles.put(qapp::start_plugin_watcher(
        ctx.state->plugin_store, ctx.state->hooks, [hub, registry](const std::string& slug, const char* action) {
            if (auto r = registry.lock()) r->refresh_definition(tools::plugin_tool_name);
            if (auto h = hub.lock()) h->broadcast_event("plugin_changed", {{"slug", slug}, {"action", action}});
        }));
    return {};
}

// With the OrvoAI section enabled: the gateway's auto-connect and the
// watcher that keeps the link up.
Result<void> gateway_link(StartupContext& ctx) {
    if (!config::is_flag_enabled(ctx.config.OrvoAI.Enabled) || !ctx.state->comm_plugins) return {};
    std::vector<std::function<void()>> wakes;
    if (auto mcp = ctx.handles.shared<mcp::McpTokenRefresher>())
        wakes.emplace_back([r = std::weak_ptr(mcp)] {
            if (auto p = r.lock()) p->wake();
        });
    if (auto plugins = ctx.handles.shared<PluginTokenRefresher>())
        wakes.emplace_back([r = std::weak_ptr(plugins)] {
            if (auto p = r.lock()) p->wake();
        });
    CloudLink link{ctx.state->comm_plugins, ctx.state->store, ctx.config.OrvoAI, ctx.data_dir};
    if (ctx.state->hub) link.events = EventHub::event_sink(ctx.state->hub);
    link.post_connect = post_connect_sequence(*ctx.state);
    ctx.handles.put(std::make_unique<GatewayLinkTasks>(std::move(link), std::move(wakes)));
    return {};
}

Result<void> plugins(StartupContext& ctx) {
    const AppState& s = *ctx.state;
    ctx.handles.put(start_plugins(
        {s.plugin_store, s.store, &secrets::credential_encryptor(), s.tools, s.hooks, s.skill_loader, s.agents.loader,
         s.sessions, s.tool_events, s.hub, s.config.OrvoAI.ApiURL, agent_workers_of(s.workflows)},
        registries(ctx)));
    return {};
}

// Every enabled app's sidecar, started in the background on the server's
// port; the app API and agent activation start and stop them from here on.
Result<void> app_sidecars(StartupContext& ctx) {
    apps::start_app_sidecars(*ctx.state, ctx.config.Port, ctx.data_dir, registries(ctx));
    return {};
}

void stop_app_sidecars_step(StartupContext& ctx) { apps::stop_app_sidecars(*ctx.state); }

// The reverse tunnel, only when the cloud link is enabled, has a tunnel
// address and remote access is turned on. Streams reach the listener once
// it is bound; before that they are answered 502.
Result<void> reverse_tunnel(StartupContext& ctx) {
    if (!tunnel_task_wanted(ctx.config.OrvoAI)) return {};
    ctx.handles.put(std::make_shared<TunnelHandover>());
    std::shared_ptr<const db::Store> store = ctx.state->store;
    // The gateway's own token, the rotated one once the gateway rotated it.
    ctx.handles.put(TunnelTask::start(
        ctx.config.OrvoAI.TunnelURL,
        [store, dir = ctx.data_dir]() -> std::optional<std::string> {
            return store ? load_cached_gateway_token(*store, dir) : std::nullopt;
        },
        ctx.handles.shared<TunnelHandover>()));
    return {};
}

void stop_reverse_tunnel(StartupContext& ctx) {
    if (auto* handover = ctx.handles.get<TunnelHandover>()) handover->attach(nullptr);
    if (auto* task = ctx.handles.get<TunnelTask>()) task->stop();
}
void stop_workflow_runs_step(StartupContext& ctx) { stop_workflow_runs(*ctx.state); }

// The dependency cascades and Kinn registrations installs left running end
// (cancelled, then awaited) before what they install into goes.
void stop_install_tasks_step(StartupContext& ctx) {
    auto services = ctx.state->install_services_slot ? ctx.state->install_services_slot->get() : nullptr;
    if (services && services->background) services->background->stop();
}

void stop_agent_workers_step(StartupContext& ctx) {
    if (auto* reconciler = ctx.handles.get<AgentReconciler>()) reconciler->stop();
    stop_agent_workers(*ctx.state);
}

void stop_workflow_events_step(StartupContext& ctx) {
    if (auto* events = ctx.handles.get<WorkflowEvents>()) stop_workflow_events(*ctx.state, *events);
}

}  // namespace orvo::server::steps
