#include "server/startup/startup_steps.h"

#include <cstdio>
#include <iostream>
#include <system_error>

#include "config/data_dir.h"
#include "core/log.h"
#include "core/time.h"
#include "db/profile_queries.h"
#include "db/recovery_queries.h"
#include "db/store.h"
#include "agent/runner.h"
#include "agent/session_manager.h"
#include "agent/approval_wait.h"
#include "agent/goals/goal_tracker.h"
#include "agent/memory/memory_search_adapter.h"
#include "agent/plan_approval.h"
#include "agent/routing/model_selector.h"
#include "server/agents/agents_startup.h"
#include "server/chat/chat_queue.h"
#include "server/chat/chat_title_job.h"
#include "server/concurrency/concurrency_startup.h"
#include "server/memory/memory_consolidation_startup.h"
#include "server/memory/memory_recall_startup.h"
#include "server/orchestration/orchestrator_startup.h"
#include "server/hooks/hooks_startup.h"
#include "server/integrations/integrations_startup.h"
#include "server/providers/provider_startup.h"
#include "server/routing/advisors_startup.h"
#include "server/routing/model_routing.h"
#include "server/startup/bot_identity.h"
#include "server/runs/browser_cleanup.h"
#include "server/runs/event_hub.h"
#include "server/runs/lane_queue.h"
#include "server/runs/run_registry.h"
#include "server/socket/socket_presence.h"
#include "server/runs/stale_runs.h"
#include "server/http/listener.h"
#include "server/startup/recovery.h"
#include "server/router.h"
#include "server/router_parts.h"
#include "server/socket/frame_table.h"
#include "server/startup/shutdown.h"
#include "tools/tool_policy.h"
#include "server/tools/tools_startup.h"
#include "server/skills/skills_startup.h"
#include "mcp/bridge.h"
#include "sandbox/sandbox_startup.h"
#include "tools/os/process_registry.h"
#include "tools/os/safeguard.h"
#include "tools/browser_session.h"
#include "tools/agent_tool/subagent_orchestrator.h"
#include "tools/registry.h"

namespace orvo::server {

namespace {

using types::CoreError;
using types::Result;

const core::Logger& log() {
    static const core::Logger l("orvo_server");
    return l;
}

// A step whose services are not part of this build yet.
Result<void> not_built(StartupContext&) { return {}; }

Result<void> port_check(StartupContext& ctx) {
    ctx.address = listen_address(ctx.config);
    return check_port_free(ctx.config.Host, ctx.config.Port);
}

Result<void> starting_line(StartupContext& ctx) {
    if (!ctx.quiet) {
        std::printf("Starting server on http://localhost:%u\n", static_cast<unsigned>(ctx.config.Port));
        std::fflush(stdout);
    }
    return {};
}

Result<void> reap_orphans(StartupContext&) {
    if (auto dir = config::resolve_data_dir()) reap_orphaned_children(*dir);
    return {};
}

Result<void> open_database(StartupContext& ctx) {
    auto store = db::open_store(ctx.config.Database.SQLitePath, ctx.options.store);
    if (!store) return std::unexpected(store.error());
    ctx.state.store = std::move(*store);
    return {};
}

Result<void> fts_health(StartupContext& ctx) {
    check_memory_index(*ctx.state.store);
    return {};
}

Result<void> orphaned_workflow_runs(StartupContext& ctx) {
    server::cancel_orphaned_workflow_runs(*ctx.state.store);
    return {};
}

Result<void> bot_identity(StartupContext& ctx) { return ensure_bot_identity(*ctx.state.store); }

Result<void> server_mode(StartupContext&) {
    apply_server_mode();
    return {};
}

Result<void> config_store_and_hub(StartupContext& ctx) {
    ctx.state.config_store = std::make_shared<const ConfigStore>(ConfigStore{ctx.config, ctx.state.store});
    // Built this early so that the tools registered later (their Inbox and
    // progress events) hold the hub every client listens to.
    if (!ctx.state.hub) ctx.state.hub = std::make_shared<EventHub>();
    return {};
}

Result<void> research_runs(StartupContext& ctx) {
    auto dir = config::resolve_data_dir();
    ctx.data_dir = dir ? *dir : std::filesystem::path(".");
    mark_orphaned_research_runs_failed(ctx.data_dir / "research");
    return {};
}

// The messages acknowledged but never handed to their runs go into their
// conversations first, so that those chats are noted as interrupted too.
Result<void> interrupted_chats(StartupContext& ctx) {
    restore_queued_messages(ctx.state.store);
    note_interrupted_chats(*ctx.state.store, core::now_unix());
    return {};
}

Result<void> tool_policy(StartupContext& ctx) {
    ctx.tool_policy = std::make_shared<const tools::ToolPolicy>(tools::default_tool_policy());
    return {};
}

Result<void> tool_registry(StartupContext& ctx) {
    ctx.state.tools = tools::ToolRegistry::create(tools::make_origin_policy(ctx.tool_policy));
    ctx.state.tools->set_safeguard(tools::os::make_tool_safeguard());
    ctx.state.orchestrator_slot = std::make_shared<tools::OrchestratorSlot>();
    return {};
}

Result<void> extension_relay_secret(StartupContext&) {
    if (auto r = config::ensure_extension_secret(); !r) {
        log().warn("failed to prepare extension relay secret: " + r.error().to_string());
    }
    return {};
}

Result<void> data_layout(StartupContext&) {
    if (auto r = config::ensure_artifact_dirs(); !r) {
        log().warn("failed to create artifact directories: " + r.error().to_string());
    }
    return {};
}

Result<void> plugin_dirs(StartupContext& ctx) {
    std::error_code ec;
    std::filesystem::create_directories(ctx.data_dir / "orvo" / "plugins", ec);
    std::filesystem::create_directories(ctx.data_dir / "user" / "plugins", ec);
    return {};
}

Result<void> learned_skills_dir(StartupContext& ctx) {
    std::error_code ec;
    std::filesystem::create_directories(ctx.data_dir / "learned" / "skills", ec);
    if (ec) log().warn("failed to create learned skills dir", {{"error", ec.message()}});
    return {};
}

Result<void> process_sandbox_step(StartupContext& ctx) {
    ctx.state.sandbox = sandbox::start_sandbox(ctx.data_dir);
    return {};
}

Result<void> personal_kinn(StartupContext& ctx) {
    std::optional<std::string> id;
    auto v = db::recovery::get_plugin_setting(*ctx.state.store, "orvoai", "personal_kinn_id");
    if (v && *v) id = **v;
    ctx.state.personal_kinn_id = std::make_shared<core::RwLock<std::optional<std::string>>>(std::move(id));
    return {};
}

// The advisors first (their deliberation shares the list of the provider-list
// step), then the embedding provider and the memory objects.
Result<void> advisors_and_memory(StartupContext& ctx) {
    (void)advisors_step(ctx);
    return memory_recall_step(ctx);
}

// Comm plugins come with their subsystem; the lanes are built here, each
// with its pump, then the concurrency limits and the model selector.
Result<void> lanes_step(StartupContext& ctx) {
    ctx.state.lanes = std::make_shared<LaneManager>();
    auto limits = concurrency_limits_step(ctx);
    (void)model_selection_step(ctx);
    return limits;
}

// Completes the record the steps before have filled: the tables and the
// chat-run services, and an empty handle for each service a failed step left
// unmade that chat runs need.
Result<void> assemble_app_state(StartupContext& ctx) {
    AppState& s = ctx.state;
    s.config = ctx.config;
    if (s.store) {
        auto user = db::ensure_local_user(*s.store);
        if (user) s.local_user_id = std::move(*user);
        if (!user) log().warn("failed to resolve the local user: " + user.error().to_string());
    }
    if (!s.live_catalog) s.live_catalog = std::make_shared<Locked<std::shared_ptr<const config::ModelsConfig>>>();
    if (!s.pending_approvals) s.pending_approvals = agent::PendingApprovals::create();
    s.pending_answers = std::make_shared<ApprovalTable>();
    if (!s.plan_approvals) s.plan_approvals = std::make_shared<agent::PendingPlanApprovals>();
    if (!s.goals) s.goals = std::make_shared<agent::goals::GoalTracker>();
    if (!s.personal_kinn_id) s.personal_kinn_id = std::make_shared<core::RwLock<std::optional<std::string>>>();
    // Chat runs: the client event hub, the run registry, the "main" lane and
    // the runner, with the providers of the provider-list step.
    if (!s.hub) s.hub = std::make_shared<EventHub>();
    s.run_registry = RunRegistry::create();
    s.presence = std::make_shared<PresenceTable>();
    if (!s.lanes) s.lanes = std::make_shared<LaneManager>();
    s.main_lane = s.lanes->lane("main");
    auto sessions = std::make_shared<agent::SessionManager>(agent::sqlite_session_store(s.store));
    s.stale_runs = std::make_shared<StaleRunExpiry>(
        s.run_registry, std::chrono::seconds(60), std::chrono::seconds(600),
        [tools = std::weak_ptr<tools::ToolRegistry>(s.tools), sessions](const std::string& session_key) {
            close_run_browser_session(tools.lock(), sessions.get(), session_key);
        },
        [lanes = std::weak_ptr<LaneManager>(s.lanes)](const std::string& run_id) {
            auto l = lanes.lock();
            return l && l->holds_queued_run(run_id);
        });
    if (!s.providers) s.providers = std::make_shared<agent::ProviderList>();
    {
        agent::RunnerServices services;
        services.hooks = s.hooks;
        services.objectives = s.objectives;
        services.sessions = sessions;
        services.cleanup_browser_session = [tools = std::weak_ptr<tools::ToolRegistry>(s.tools)](const std::string& id) {
            if (auto t = tools.lock()) tools::close_browser_session(*t, id);
        };
        services.providers = s.providers;
        if (s.model_selector) services.models = s.model_selector;
        services.tool_registry = s.tools;
        if (s.concurrency) services.concurrency = s.concurrency;
        services.pending_approvals = s.pending_approvals;
        services.store = s.store;
        services.plan_approvals = s.plan_approvals;
        services.data_dir = ctx.data_dir;
        if (s.memory_search) services.memory_searcher = std::make_shared<agent::memory::MemorySearchRecall>(s.memory_search);
        services.memory_embedder = s.memory_embedder;
        services.start_chat_title = chat_title_starter({s.store, s.hub, s.providers, services.models});
        services.tool_batch_summaries = true;
        services.skill_loader = s.skill_loader;
        services.presence = s.presence;
        services.pending_steering = std::make_shared<agent::SteeringQueue>();
        s.runner = std::make_shared<agent::Runner>(std::move(services));
    }
    start_orchestrator(s);
    return {};
}

// Every API handler and socket frame handler is bound to an entry of its
// table, or the run ends here naming the one that is not.
Result<void> router_ready_line(StartupContext& ctx) {
    if (auto r = check_bound_names(default_router_parts(ctx.state)); !r) return r;
    if (auto r = check_frame_handlers(client_frame_handlers(), client_frame_types()); !r) return r;
    // The router is built per bind attempt (a failed server consumes it);
    // here it is built once to catch a broken route table before the bind.
    (void)build_router(ctx.state);
    if (!ctx.quiet) log().info("Server ready at http://localhost:" + std::to_string(ctx.config.Port));
    return {};
}

Result<void> host_check(StartupContext& ctx) {
    if (auto r = check_host_allowed(ctx.config, std::cerr); !r) return r;
    ctx.remote_allowed = !is_loopback_host(ctx.config.Host);
    return {};
}

Result<void> bind(StartupContext& ctx) {
    const AppState& state = ctx.state;
    // The command-line agents may still be looked for: from here on the
    // provider list's readers wait for them where they must.
    settle_cli_providers(state);
    auto server = bind_listener(ctx.config.Host, ctx.config.Port, [&state] { return build_router(state); },
                                ctx.remote_allowed);
    if (!server) return std::unexpected(server.error());
    ctx.server = std::move(*server);
    log().info("listening", {{"address", ctx.address}, {"port", ctx.server->port()}});
    return {};
}

Result<void> serve(StartupContext& ctx) {
    if (ctx.options.on_listening) ctx.options.on_listening(ctx.server->port());
    if (ctx.options.wait_for_shutdown) {
        ctx.options.wait_for_shutdown();
    } else if (wait_for_termination_signal() == 0) {
        return std::unexpected(CoreError::server("failed to install SIGTERM handler"));
    }
    // Requests are still answered while the sequence runs.
    run_shutdown_sequence(ctx.options.shutdown);
    // Chat runs still going are stopped; their sockets close below. The
    // lanes start nothing more first: a queued chat is not stopped but left
    // queued, and the next start puts its message into its conversation.
    if (ctx.state.lanes) ctx.state.lanes->cancel();
    if (ctx.state.stale_runs) ctx.state.stale_runs->stop();
    if (ctx.state.run_registry) ctx.state.run_registry->cancel_all_runs();
    // The orchestrator holds the runner, whose agent tool holds it back
    // through the slot: let it go, or the whole state outlives the server.
    if (ctx.state.orchestrator_slot) ctx.state.orchestrator_slot->clear();
    // No token renewal starts after this; one under way ends first.
    stop_mcp_token_refresher(ctx);
    // Local MCP servers are killed as whole process groups, remote sessions ended.
    if (ctx.state.mcp_bridge) ctx.state.mcp_bridge->disconnect_all();
    // Background shell sessions die with the program, whole process groups.
    if (const std::size_t killed = tools::os::kill_all_background_sessions(); killed > 0)
        log().info("background shell sessions stopped", {{"count", killed}});
    // Open requests may finish; sockets still open after the grace (long-lived
    // WebSockets) are closed so that the process always ends.
    ctx.server->stop(std::chrono::milliseconds(5'000));
    ctx.server.reset();
    return {};
}

constexpr OnFailure kEnds = OnFailure::EndsRun;
constexpr OnFailure kLogs = OnFailure::Logged;

// The record completed, then the tasks that take parts of it: the MCP
// token refresher.
Result<void> application_state_step(StartupContext& ctx) {
    auto assembled = assemble_app_state(ctx);
    (void)mcp_token_refresher_step(ctx);
    return assembled;
}

// Hooks and approvals, then the memory's consolidation task.
Result<void> plumbing_step(StartupContext& ctx) {
    auto hooks = hooks_step(ctx);
    (void)memory_consolidation_step(ctx);
    return hooks;
}

constexpr StartupStep kSteps[] = {
    {1, "port check", kEnds, port_check},
    {2, "starting line", kLogs, starting_line},
    {3, "reap orphaned child processes", kLogs, reap_orphans},
    {4, "child guard signal task", kLogs, not_built},
    {5, "open database and apply migrations", kEnds, open_database},
    {6, "full-text index health check", kLogs, fts_health},
    {7, "cancel orphaned workflow runs", kLogs, orphaned_workflow_runs},
    {8, "move owner-less cron jobs", kLogs, not_built},
    {9, "bot identity", kEnds, bot_identity},
    {10, "cloud credential seed", kLogs, not_built},
    {11, "server mode", kLogs, server_mode},
    {12, "configuration-and-store handle and client event hub", kLogs, config_store_and_hub},
    {13, "detect command-line model tools", kLogs, detect_cli_tools_step},
    {14, "model catalog and provider models", kLogs, model_catalog_step},
    {15, "provider list", kLogs, provider_list_step},
    {16, "default tool policy", kLogs, tool_policy},
    {17, "data directory and orphaned research runs", kLogs, research_runs},
    {18, "interrupted chats", kLogs, interrupted_chats},
    {19, "tool registry and orchestrator slot", kLogs, tool_registry},
    {20, "extension bridge and native messaging manifests", kLogs, not_built},
    {21, "extension relay secret", kLogs, extension_relay_secret},
    {22, "data directory layout", kLogs, data_layout},
    {23, "one-time file migrations", kLogs, not_built},
    {24, "plugin directories and plugin store", kLogs, plugin_dirs},
    {25, "interrupted package installs", kLogs, not_built},
    {26, "stored plugin settings", kLogs, not_built},
    {27, "plugin-backed providers", kLogs, not_built},
    {28, "learned skills directory", kLogs, learned_skills_dir},
    {29, "skills", kLogs, skills_step},
    {30, "advisors, side-agent providers and embeddings", kLogs, advisors_and_memory},
    {31, "sidecar tools and process sandbox", kLogs, process_sandbox_step},
    {32, "built-in tools, master key and MCP client", kLogs, builtin_tools_step},
    {33, "comm plugins, lanes and concurrency limits", kLogs, lanes_step},
    {34, "hooks, runner and workflow plumbing", kLogs, plumbing_step},
    {35, "agents and orchestrator", kLogs, agents_step},
    {36, "agent-to-UI surfaces and personal Kinn id", kLogs, personal_kinn},
    {37, "application state", kLogs, application_state_step},
    {38, "background tasks", kLogs, not_built},
    {39, "router", kEnds, router_ready_line},
    {40, "host check", kEnds, host_check},
    {41, "bind listener", kEnds, bind},
    {42, "serve until shutdown", kEnds, serve},
};

}  // namespace

std::span<const StartupStep> startup_steps() { return kSteps; }

Result<void> run_startup_steps(StartupContext& ctx, std::span<const StartupStep> steps) {
    for (const auto& step : steps) {
        auto r = step.run(ctx);
        if (r) continue;
        if (step.on_failure == OnFailure::EndsRun) return r;
        log().warn("startup step failed", {{"step", step.name}, {"error", r.error().to_string()}});
    }
    return {};
}

}  // namespace orvo::server
