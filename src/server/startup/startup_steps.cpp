#include "server/startup/startup_steps.h"

#include <functional>

#include "agent/definitions/agents_watcher.h"
#include "browser/action_executor.h"
#include "core/log.h"
#include "mcp/bridge.h"
#include "mcp/token_refresher.h"
#include "net/http_server.h"
#include "qapp/apps/sidecar_tool_registry.h"
#include "qapp/auth/auth_warmup.h"
#include "qapp/plugins/plugins_startup.h"
#include "server/app_state.h"
#include "server/cloud_account/cloud_link.h"
#include "server/http/api_routes.h"
#include "server/plugins/plugin_token_refresher.h"
#include "server/providers/gateway_warmup.h"
#include "server/runs/lane_queue.h"
#include "server/runs/progress_forwarder.h"
#include "server/runs/run_registry.h"
#include "server/runs/stale_runs.h"
#include "server/scheduler/scheduler_startup.h"
#include "server/startup/process_steps.h"
#include "server/startup/serving_steps.h"
#include "server/startup/state_steps.h"
#include "server/startup/task_steps.h"
#include "server/tunnel/tunnel_startup.h"
#include "server/updates/update_checker.h"
#include "tools/agent_tool/code_installer.h"
#include "tools/agent_tool/structured_runner_slot.h"
#include "tools/agent_tool/subagent_orchestrator.h"
#include "tools/event_tool/event_tool.h"
#include "tools/install/install_services_slot.h"
#include "tools/install/updates_task.h"
#include "vm/vm_tool.h"

namespace orvo::server {

namespace {

using types::Result;

const core::Logger& log() {
    static const core::Logger l("orvo_server");
    return l;
}

constexpr OnFailure kEnds = OnFailure::EndsRun;
constexpr OnFailure kLogs = OnFailure::Logged;

constexpr StartupStep kPluginStore[] = {
    {1, "plugin directories", kLogs, steps::plugin_dirs},
    {2, "plugin store", kLogs, steps::plugin_store},
};
constexpr StartupStep kSidecarsAndSandbox[] = {
    {1, "sidecar tool registry", kLogs, steps::sidecar_tool_registry},
    {2, "process sandbox", kLogs, steps::process_sandbox},
};
constexpr StartupStep kBuiltinTools[] = {
    {1, "built-in tools", kLogs, steps::builtin_tools},
    {2, "MCP client", kLogs, steps::mcp_client},
    {3, "tool search", kLogs, steps::tool_search},
    {4, "sidecar tool discovery", kLogs, steps::sidecar_tool_discovery},
};
constexpr StartupStep kAdvisorsAndMemory[] = {
    {1, "advisors", kLogs, steps::advisors},
    {2, "embedding provider and memory recall", kLogs, steps::memory_recall},
};
constexpr StartupStep kLanes[] = {
    {1, "cloud credential seed", kLogs, steps::cloud_credential_seed},
    {2, "comm plugins", kLogs, steps::comm_plugins},
    {3, "lanes", kLogs, steps::lanes},
    {4, "concurrency limits", kLogs, steps::concurrency_limits},
    {5, "model selector", kLogs, steps::model_selector},
};
constexpr StartupStep kPlumbing[] = {
    {1, "hook registry and objectives", kLogs, steps::hooks_and_objectives},
    {2, "pending approvals", kLogs, steps::pending_approvals},
    {3, "memory consolidation", kLogs, steps::memory_consolidation},
    {4, "workflow event channel, subscriptions and emit tool", kLogs, steps::workflow_events},
    {5, "workflow manager", kLogs, steps::workflow_manager},
};
constexpr StartupStep kAgents[] = {
    {1, "agents", kLogs, steps::agents},
    {2, "agents directory watcher", kLogs, steps::agents_watcher},
};
constexpr StartupStep kSurfacesAndKinn[] = {
    {1, "agent-to-UI surfaces and the a2ui tool", kLogs, steps::a2ui_surfaces},
    {2, "personal Kinn id", kLogs, steps::personal_kinn},
};
constexpr StartupStep kApplicationState[] = {
    {1, "configuration and local user", kLogs, steps::local_user},
    {2, "shared tables", kLogs, steps::shared_tables},
    {3, "chat runs and runner", kLogs, steps::chat_runs},
    {4, "sub-agent orchestration", kLogs, steps::orchestration},
    {5, "MCP token refresher", kLogs, steps::mcp_token_refresher},
    {6, "plugin token refresher", kLogs, steps::plugin_token_refresher},
    {7, "plugin hooks", kLogs, steps::plugin_hooks},
    {8, "voice samples", kLogs, steps::voice},
    {9, "cloud account routes", kLogs, steps::cloud_account},
    {10, "session routes", kLogs, steps::sessions},
    {11, "account routes", kLogs, steps::accounts},
};

constexpr StartupStep kBackgroundTasks[] = {
    {1, "agent progress forwarder", kLogs, steps::agent_progress_forwarder},
    {2, "plugin watcher", kLogs, steps::plugin_watcher},
    {3, "workflow event dispatcher", kLogs, steps::workflow_dispatcher},
    {4, "inbound cloud message handler", kLogs, steps::inbound_handler},
    {5, "agent workers", kLogs, steps::agent_workers},
    {6, "install services", kLogs, steps::install_services_step},
    {7, "agent directory reconciler", kLogs, steps::agent_reconciler},
    {8, "scheduler", kLogs, steps::scheduler},
    {9, "heartbeat", kLogs, steps::heartbeat},
    {10, "plugin routes and sign-in check", kLogs, steps::plugins},
    {11, "cloud gateway auto-connect and watcher", kLogs, steps::gateway_link},
    {12, "reverse tunnel", kLogs, steps::reverse_tunnel},
    {13, "release checker", kLogs, steps::release_checker},
    {14, "app sidecars", kLogs, steps::app_sidecars},
    {15, "marketplace and artifact update checks", kLogs, steps::marketplace},
};

constexpr StartupStep kSteps[] = {
    {1, "port check", kEnds, steps::port_check},
    {2, "starting line", kLogs, steps::starting_line},
    {3, "reap orphaned child processes", kLogs, steps::reap_orphans},
    {4, "child guard signal task", kLogs, steps::child_guard_signals},
    {5, "open database and apply migrations", kEnds, steps::open_database},
    {6, "full-text index health check", kLogs, steps::fts_health},
    {7, "cancel orphaned workflow runs", kLogs, steps::orphaned_workflow_runs},
    {8, "move owner-less cron jobs", kLogs, steps::orphan_crons},
    {9, "bot identity", kEnds, steps::bot_identity},
    // Its key is sealed: it runs at 33.1, once the master key is loaded.
    {10, "cloud credential seed: runs at 33.1, with the comm plugins", kLogs, nullptr},
    {11, "server mode", kLogs, steps::server_mode},
    {12, "client event hub", kLogs, steps::event_hub},
    {13, "detect command-line model tools", kLogs, steps::detect_cli_tools},
    {14, "model catalog and provider models", kLogs, steps::model_catalog},
    {15, "provider list", kLogs, steps::provider_list},
    {16, "default tool policy", kLogs, steps::tool_policy},
    {17, "data directory and orphaned research runs", kLogs, steps::research_runs},
    {18, "interrupted chats", kLogs, steps::interrupted_chats},
    {19, "tool registry and orchestrator slot", kLogs, steps::tool_registry},
    {20, "extension bridge and native messaging manifests", kLogs, steps::browser_control},
    {21, "extension relay secret", kLogs, steps::extension_relay_secret},
    {22, "data directory layout", kLogs, steps::data_layout},
    {23, "one-time file migrations", kLogs, steps::file_migrations},
    row_of<24, kPluginStore>("plugin directories and plugin store", kLogs),
    {25, "interrupted package installs", kLogs, steps::resumed_installs},
    {26, "stored plugin settings", kLogs, steps::plugin_settings},
    {27, "plugin-backed providers", kLogs, steps::plugin_providers},
    {28, "learned skills directory", kLogs, steps::learned_skills_dir},
    {29, "skills", kLogs, steps::skills},
    row_of<30, kAdvisorsAndMemory>("advisors, side-agent providers and embeddings", kLogs),
    row_of<31, kSidecarsAndSandbox>("sidecar tools and process sandbox", kLogs),
    row_of<32, kBuiltinTools>("built-in tools, master key and MCP client", kLogs),
    row_of<33, kLanes>("comm plugins, lanes and concurrency limits", kLogs),
    row_of<34, kPlumbing>("hooks, runner and workflow plumbing", kLogs),
    row_of<35, kAgents>("agents and orchestrator", kLogs),
    row_of<36, kSurfacesAndKinn>("agent-to-UI surfaces and personal Kinn id", kLogs),
    row_of<37, kApplicationState>("application state", kLogs),
    row_of<38, kBackgroundTasks>("background tasks", kLogs),
    {39, "router", kEnds, steps::router_ready_line},
    {40, "host check", kEnds, steps::host_check},
    {41, "bind listener", kEnds, steps::bind},
    {42, "serve until shutdown", kEnds, steps::serve},
};

// A stop that calls `Method` on the state's handle `Member` when it was made.
template <auto Member, auto Method>
void stop_with(StartupContext& ctx) {
    if (const auto& handle = std::invoke(Member, *ctx.state)) std::invoke(Method, *handle);
}

// The same for the handle `Member` of the state's part `Part`.
template <auto Part, auto Member, auto Method>
void stop_in(StartupContext& ctx) {
    if (const auto& handle = std::invoke(Member, std::invoke(Part, *ctx.state))) std::invoke(Method, *handle);
}

// A stop that calls `Method` on the context's handle of type T when a step
// put one.
template <class T, auto Method>
void stop_handle(StartupContext& ctx) {
    if (T* handle = ctx.handles.get<T>()) std::invoke(Method, *handle);
}

constexpr ShutdownStep kStops[] = {
    // Chat runs still going are stopped; their sockets close with the
    // listener. The lanes start nothing more first: a queued chat is not
    // stopped but left queued, and the next start puts its message into its
    // conversation.
    {"lanes", stop_in<&AppState::runs, &ChatRuns::lanes, &LaneManager::cancel>},
    {"stale-run expiry", stop_handle<StaleRunExpiry, &StaleRunExpiry::stop>},
    // No scheduled task starts after this; shell tasks still going are killed.
    {"scheduler", stop_handle<Scheduler, &Scheduler::stop>},
    {"heartbeat", stop_handle<Heartbeat, &Heartbeat::stop>},
    {"release checker", stop_handle<UpdateChecker, &UpdateChecker::stop>},
    {"artifact update checks", stop_handle<tools::ArtifactUpdateTask, &tools::ArtifactUpdateTask::stop>},
    {"install background work", steps::stop_install_tasks_step},
    {"agent progress", stop_handle<AgentProgressForwarder, &AgentProgressForwarder::stop>},
    {"gateway warm-up", stop_handle<GatewayWarmup, &GatewayWarmup::stop>},
    // No reconnect starts after this; the transports are disconnected by the
    // shutdown sequence.
    {"cloud gateway watcher", stop_handle<GatewayLinkTasks, &GatewayLinkTasks::stop>},
    {"chat runs", stop_in<&AppState::runs, &ChatRuns::run_registry, &RunRegistry::cancel_all_runs>},
    // No trigger starts a run after this; the watch processes end with them.
    {"agent workers", steps::stop_agent_workers_step},
    // The event bus closes and its dispatcher ends, starting nothing more;
    // then the workflow runs still going end "cancelled".
    {"workflow events", steps::stop_workflow_events_step},
    {"workflow runs", steps::stop_workflow_runs_step},
    // The orchestrator holds the runner, whose agent tool holds it back
    // through the slot: let it go, or the whole state outlives the server.
    {"orchestrator slot", stop_handle<tools::OrchestratorSlot, &tools::OrchestratorSlot::clear>},
    // The same for the event tool's way to the runner.
    {"agent task slot", stop_handle<tools::AgentTaskRunnerSlot, &tools::AgentTaskRunnerSlot::clear>},
    // The install services and the tools' installer over them hold the tool
    // registry, the workers and the account link, which hold the tools back.
    {"install services", stop_with<&AppState::install_services_slot, &tools::InstallServicesSlot::clear>},
    {"code installer slot", stop_handle<tools::CodeInstallerSlot, &tools::CodeInstallerSlot::clear>},
    {"structured runner slot", stop_handle<tools::StructuredRunnerSlot, &tools::StructuredRunnerSlot::clear>},
    // No token renewal starts after this; one under way ends first.
    {"MCP token refresher", stop_handle<mcp::McpTokenRefresher, &mcp::McpTokenRefresher::stop>},
    {"plugin token refresher", stop_handle<PluginTokenRefresher, &PluginTokenRefresher::stop>},
    // Local MCP servers are killed as whole process groups, remote sessions ended.
    {"MCP bridge", stop_with<&AppState::mcp_bridge, &mcp::McpBridge::disconnect_all>},
    // The apps' sidecars end, their tools and skills with them.
    {"stopping app sidecars", steps::stop_app_sidecars_step},
    {"sidecar tools", stop_with<&AppState::sidecar_tools, &qapp::SidecarToolRegistry::stop_all>},
    // The VM ends with its guest daemon and every process it ran.
    {"VM", stop_handle<vm::VmSlot, &vm::VmSlot::stop>},
    {"built-in browser", stop_handle<browser::ActionExecutor, &browser::ActionExecutor::stop>},
    {"background shell sessions", steps::kill_background_sessions},
    {"login shell", steps::stop_login_shell},
    {"agents watcher", stop_handle<agent::AgentsWatcher, &agent::AgentsWatcher::stop>},
    {"plugin watcher", stop_handle<qapp::PluginWatcher, &qapp::PluginWatcher::stop>},
    // No sign-in probe starts after this; one running goes with the children.
    {"plugin sign-in check", stop_handle<qapp::PluginAuthWarmup, &qapp::PluginAuthWarmup::stop>},
    {"plugin children", steps::kill_plugin_children},
    // No stream reaches the listener after this.
    {"reverse tunnel", stop_handle<ReverseTunnel, &ReverseTunnel::stop>},
    {"listener", steps::stop_listener},
};

}  // namespace

// Out of line: the state and the listener are complete types here. The
// record starts with its empty handler table (and, made with the state, its
// empty bridge registry), which the steps fill.
StartupContext::StartupContext() : state(std::make_unique<AppState>()) {
    state->subsystem_handlers = std::make_shared<ApiHandlers>();
}
StartupContext::~StartupContext() = default;
StartupContext::StartupContext(StartupContext&&) = default;
StartupContext& StartupContext::operator=(StartupContext&&) = default;

std::span<const StartupStep> startup_steps() { return kSteps; }

std::span<const ShutdownStep> shutdown_steps() { return kStops; }

Result<void> run_step_parts(StartupContext& ctx, int row, std::span<const StartupStep> parts) {
    for (const auto& part : parts) {
        if (!part.run) continue;
        auto r = part.run(ctx);
        if (r) continue;
        if (part.on_failure == OnFailure::EndsRun) return r;
        log().warn("startup step failed", {{"step", part.name},
                                           {"row", std::to_string(row) + "." + std::to_string(part.number)},
                                           {"error", r.error().to_string()}});
    }
    return {};
}

Result<void> run_startup_steps(StartupContext& ctx, std::span<const StartupStep> steps) {
    for (const auto& step : steps) {
        if (!step.run) continue;
        auto r = step.run(ctx);
        if (r) continue;
        if (step.on_failure == OnFailure::EndsRun) return r;
        log().warn("startup step failed", {{"step", step.name}, {"error", r.error().to_string()}});
    }
    return {};
}

void run_shutdown_steps(StartupContext& ctx, std::span<const ShutdownStep> steps) {
    for (const auto& step : steps) step.run(ctx);
}

Result<void> run_server_steps(StartupContext& ctx, std::span<const StartupStep> steps,
                              std::span<const ShutdownStep> stops) {
    auto r = run_startup_steps(ctx, steps);
    run_shutdown_steps(ctx, stops);
    return r;
}

}  // namespace orvo::server
