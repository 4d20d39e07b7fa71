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
#include "server/channels/channel_bridges.h"
#include "server/cloud_account/cloud_link.h"
#include "server/inbound/comm_intake.h"
#include "server/inbound/inbound_services.h"
#include "server/installs/install_services.h"
#include "server/marketplace/marketplace_startup.h"
#include "server/plugins/plugin_token_refresher.h"
#include "server/plugins/plugins_startup.h"
#include "server/runs/event_hub.h"
#include "server/scheduler/scheduler_startup.h"
#include "server/state_parts.h"
#include "server/tunnel/tunnel_startup.h"
#include "server/updates/update_checker.h"
#include "server/updates/update_startup.h"
#include "server/workflows/workflows_startup.h"
#include "tools/event_tool/event_tool.h"
#include "tools/install/install_services_slot.h"
#include "tools/install/install_tasks.h"
#include "tools/install/updates_task.h"
#include "tools/registry.h"

#include "server/startup/state_steps.h"

namespace orvo::server::steps {

namespace {

using types::Result;

// The wake-up of a token refresher a step put, held weakly; none without one.
template <class Refresher>
std::function<void()> wake_of(const std::shared_ptr<Refresher>& refresher) {
    if (!refresher) return {};
    return [r = std::weak_ptr(refresher)] {
        if (auto p = r.lock()) p->wake();
    };
}

}  // namespace

// The agent progress forwarder, a long-lived task started once the
// application state is complete.
Result<void> agent_progress_forwarder(StartupContext& ctx) {
    ctx.handles.put(std::make_unique<AgentProgressForwarder>(ctx.state->runs.run_registry, ctx.state->runs.hub,
                                                             ctx.options.agent_progress_period));
    return {};
}

Result<void> workflow_dispatcher(StartupContext& ctx) {
    if (auto* events = ctx.handles.get<WorkflowEvents>())
        start_workflow_dispatcher(ctx.state->event_subscriptions, ctx.state->workflows, *events);
    return {};
}

// The agent workers, into the workflow manager's slot, one per active agent.
Result<void> agent_workers(StartupContext& ctx) {
    ctx.handles.put(start_agent_workers(agent_worker_parts(*ctx.state)));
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
        {ctx.state->store, ctx.state->agents.active, ctx.state->runs.hub,
         ctx.handles.shared<agent::worker::AgentWorkers>(),
         std::make_shared<const tools::InstallServices>(install_services(*ctx.state))},  // the running ones (row 6)
        std::move(*changes)));
    ctx.handles.reset<AgentChanges>();
    return {};
}

// Installs reach the agents, connections and account link from here on;
// the tools' installer works over the same services.
Result<void> install_services_step(StartupContext& ctx) {
    auto* created = ctx.handles.get<CreatedAgents>();
    start_install_services(running_install_parts(*ctx.state, ctx.handles.shared<agent::worker::AgentWorkers>(),
                                                 cloud_link(*ctx.state, ctx.config.OrvoAI, ctx.data_dir)),
                           ctx.state->install_services_slot, ctx.handles.get<tools::CodeInstallerSlot>(),
                           created ? std::move(created->agents) : std::vector<NewAgentDefinition>{});
    ctx.handles.reset<CreatedAgents>();
    return {};
}

// The scheduled tasks: the scheduler's task and the task routes.
Result<void> scheduler(StartupContext& ctx) {
    ctx.handles.put(start_scheduled_tasks({.store = ctx.state->store,
                                           .hub = ctx.state->runs.hub,
                                           .runner = ctx.state->runs.runner,
                                           .run_registry = ctx.state->runs.run_registry,
                                           .channel_bridges = sender_lookup(ctx.state->channel_bridges),
                                           .workflow_runners = workflow_task_runners(ctx.state->workflows),
                                           .agent_tasks = ctx.handles.shared<tools::AgentTaskRunnerSlot>()},
                                          registries(ctx)));
    return {};
}

// The update routes, and the background checker: in desktop mode with a
// release server the release feed's, in server mode the cloud's.
Result<void> release_checker(StartupContext& ctx) {
    ctx.handles.put(start_updates({.release_url = ctx.config.Updates.ReleaseURL,
                                   .data_dir = ctx.data_dir,
                                   .port = static_cast<std::uint16_t>(ctx.config.Port),
                                   .hub = ctx.state->runs.hub,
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
    ctx.handles.put(
        start_heartbeat({ctx.state->store, ctx.state->agents.active, ctx.state->runs.runner, ctx.state->runs.lanes}));
    return {};
}

// Plugins that come, change or go while the server runs.
Result<void> plugin_watcher(StartupContext& ctx) {
    ctx.handles.put(
        start_plugin_watcher(ctx.state->plugin_store, ctx.state->hooks, ctx.state->tools, ctx.state->runs.hub));
    return {};
}

// With the OrvoAI section enabled: the gateway's auto-connect and the
// watcher that keeps the link up, waking the token refreshers after a sleep.
Result<void> gateway_link(StartupContext& ctx) {
    ctx.handles.put(start_gateway_link(
        cloud_link(*ctx.state, ctx.config.OrvoAI, ctx.data_dir),
        {wake_of(ctx.handles.shared<mcp::McpTokenRefresher>()), wake_of(ctx.handles.shared<PluginTokenRefresher>())}));
    return {};
}

Result<void> plugins(StartupContext& ctx) {
    const AppState& s = *ctx.state;
    ctx.handles.put(start_plugins(
        {s.plugin_store, s.store, &secrets::credential_encryptor(), s.tools, s.hooks, s.skill_loader, s.agents.loader,
         s.runs.sessions, s.tool_events, s.runs.hub, s.config.OrvoAI.ApiURL, agent_workers_of(s.workflows)},
        registries(ctx)));
    return {};
}

// Every enabled app's sidecar, started in the background on the server's
// port; the app API and agent activation start and stop them from here on.
Result<void> app_sidecars(StartupContext& ctx) {
    ctx.state->app_lifecycle =
        apps::start_app_sidecars(app_sidecar_parts(*ctx.state), ctx.config.Port, ctx.data_dir, registries(ctx));
    return {};
}

void stop_app_sidecars_step(StartupContext& ctx) { apps::stop_app_sidecars(ctx.state->app_lifecycle); }

// The reverse tunnel, only when the cloud link is enabled, has a tunnel
// address and remote access is turned on.
Result<void> reverse_tunnel(StartupContext& ctx) {
    ctx.handles.put(start_reverse_tunnel(ctx.config.OrvoAI, ctx.state->store, ctx.data_dir));
    return {};
}

void stop_workflow_runs_step(StartupContext& ctx) { stop_workflow_runs(ctx.state->workflows); }

// The dependency cascades and Kinn registrations installs left running end
// (cancelled, then awaited) before what they install into goes.
void stop_install_tasks_step(StartupContext& ctx) {
    auto services = ctx.state->install_services_slot ? ctx.state->install_services_slot->get() : nullptr;
    if (services && services->background) services->background->stop();
}

void stop_agent_workers_step(StartupContext& ctx) {
    if (auto* reconciler = ctx.handles.get<AgentReconciler>()) reconciler->stop();
    stop_agent_workers(ctx.state->workflows);
}

void stop_workflow_events_step(StartupContext& ctx) {
    if (auto* events = ctx.handles.get<WorkflowEvents>()) stop_workflow_events(ctx.state->tool_events, *events);
}

}  // namespace orvo::server::steps
