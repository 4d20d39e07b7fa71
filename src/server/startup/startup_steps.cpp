#include "server/startup/startup_steps.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <type_traits>

#include "agent/definitions/agent_changes.h"
#include "config/data_dir.h"
#include "core/channel.h"
#include "net/http_server.h"
#include "server/app_state.h"
#include "server/http/api_routes.h"
#include "server/http/subsystem_registries.h"
#include "tools/agent_tool/code_installer.h"
#include "core/log.h"
#include "db/plugin_queries.h"
#include "db/profile_queries.h"
#include "db/recovery_queries.h"
#include "db/store.h"
#include "agent/routing/advisor_runner.h"
#include "agent/definitions/agent_loader.h"
#include "agent/definitions/agents_watcher.h"
#include "browser/action_executor.h"
#include "agent/orchestration/structured_runner.h"
#include "agent/runner.h"
#include "agent/runner_services.h"
#include "agent/sessions/session_manager.h"
#include "agent/approvals/approval_wait.h"
#include "agent/concurrency/concurrency_startup.h"
#include "agent/goals/goal_tracker.h"
#include "comm/chat_title_push.h"
#include "comm/comm_plugin_manager.h"
#include "agent/memory/consolidation.h"
#include "agent/goals/objective.h"
#include "agent/orchestration/orchestrator_startup.h"
#include "agent/approvals/plan_approval.h"
#include "agent/routing/advisors_startup.h"
#include "agent/routing/model_selector.h"
#include "server/agents/agent_reconciler.h"
#include "server/inbound/comm_intake.h"
#include "server/inbound/inbound_services.h"
#include "server/inbound/inbound_state.h"
#include "server/agents/agent_workers_startup.h"
#include "server/agents/agent_memory_services.h"
#include "server/agents/agent_registry_service.h"
#include "server/agents/agents_startup.h"
#include "server/chat/chat_install_code.h"
#include "server/state_parts.h"
#include "tools/install/updates_task.h"
#include "server/chat/chat_service.h"
#include "server/chat/chat_title_job.h"
#include "server/chat/gateway_usage.h"
#include "server/inbound/pending_answers.h"
#include "server/chat/comm_reply.h"
#include "server/plugins/plugin_token_refresher.h"
#include "server/memory/memory_recall_startup.h"
#include "server/providers/plugin_provider.h"
#include "server/router_parts.h"
#include "types/helpers.h"
#include "server/providers/provider_startup.h"
#include "server/routing/model_routing.h"
#include "server/runs/browser_cleanup.h"
#include "server/runs/event_hub.h"
#include "server/a2ui/a2ui_startup.h"
#include "server/accounts/accounts_startup.h"
#include "server/browser/browser_startup.h"
#include "server/cloud_account/cloud_account_startup.h"
#include "server/marketplace/marketplace_startup.h"
#include "server/plugins/plugins_startup.h"
#include "server/runs/lane_enqueue.h"
#include "server/runs/lane_queue.h"
#include "server/providers/gateway_warmup.h"
#include "server/cloud_account/cloud_link.h"
#include "server/startup/install_services.h"
#include "server/startup/post_connect.h"
#include "server/startup/tunnel_task.h"
#include "server/runs/progress_forwarder.h"
#include "server/runs/run_registry.h"
#include "server/runs/run_registry_access.h"
#include "server/scheduler/agent_task_run.h"
#include "server/scheduler/channel_bridges.h"
#include "server/scheduler/orphan_crons.h"
#include "server/scheduler/scheduler_startup.h"
#include "server/socket/socket_presence.h"
#include "server/runs/stale_runs.h"
#include "server/startup/process_steps.h"
#include "server/startup/serving_steps.h"
#include "server/workflows/workflows_startup.h"
#include "tools/tool_policy.h"
#include "mcp/bridge.h"
#include "mcp/mcp_startup.h"
#include "mcp/token_refresher.h"
#include "qapp/auth_warmup.h"
#include "qapp/bundled_packages.h"
#include "qapp/hook_registry.h"
#include "qapp/sidecar_tool_registry.h"
#include "qapp/plugins_startup.h"
#include "qapp/sidecar_tools_startup.h"
#include "server/apps/app_lifecycle.h"
#include "server/apps/app_startup.h"
#include "sandbox/sandbox_startup.h"
#include "secrets/credential.h"
#include "vm/host_backend.h"
#include "vm/vm_tool.h"
#include "tools/os/safeguard.h"
#include "tools/skills/execute_reader.h"
#include "tools/skills/loader.h"
#include "tools/skills/skills_startup.h"
#include "tools/agent_tool/structured_runner_slot.h"
#include "tools/agent_tool/subagent_orchestrator.h"
#include "tools/install/install_services_slot.h"
#include "tools/install/install_tasks.h"
#include "db/cron_queries.h"
#include "tools/event_tool/event_tool.h"
#include "tools/registry.h"
#include "tools/tool_search.h"
#include "server/updates/update_checker.h"
#include "server/updates/update_startup.h"
#include "server/voice/voice_startup.h"

namespace orvo::server {

namespace {

// The agent folder changes the watcher reports, until the reconciler takes them.
using AgentChanges = core::Receiver<agent::AgentFsEvent>;
// The agents the start-up sync created, until their dependencies are handed
// to the installers.
struct CreatedAgents {
    std::vector<NewAgentDefinition> agents;
};

using types::CoreError;
using types::Result;

const core::Logger& log() {
    static const core::Logger l("orvo_server");
    return l;
}

// What a subsystem's start function registers its routes and tools into.
SubsystemRegistries registries(StartupContext& ctx) { return {*ctx.state->subsystem_handlers, ctx.state->tools.get()}; }

Result<void> event_hub(StartupContext& ctx) {
    // Built this early so that the tools registered later (their Inbox and
    // progress events) hold the hub every client listens to.
    if (!ctx.state->hub) ctx.state->hub = std::make_shared<EventHub>();
    return {};
}

Result<void> detect_cli_tools(StartupContext& ctx) {
    ctx.state->cli_tools = start_cli_detection();
    return {};
}

Result<void> model_catalog(StartupContext& ctx) {
    auto catalog = start_model_catalog(*ctx.state->store);
    ctx.state->model_catalog = catalog;
    ctx.state->live_catalog = std::make_shared<Locked<std::shared_ptr<const config::ModelsConfig>>>();
    ctx.state->live_catalog->value = std::move(catalog);
    return {};
}

Result<void> provider_list(StartupContext& ctx) {
    ctx.state->providers = start_provider_list(*ctx.state->store, ctx.config, ctx.state->cli_tools.get());
    return {};
}

Result<void> tool_policy(StartupContext& ctx) {
    ctx.tool_policy = std::make_shared<const tools::ToolPolicy>(tools::default_tool_policy());
    return {};
}

Result<void> tool_registry(StartupContext& ctx) {
    ctx.state->tools = tools::ToolRegistry::create(tools::make_origin_policy(ctx.tool_policy));
    ctx.state->tools->set_safeguard(tools::os::make_tool_safeguard());
    ctx.handles.put(std::make_shared<tools::OrchestratorSlot>());
    ctx.state->agent_registry_slot = std::make_shared<tools::AgentRegistrySlot>();
    ctx.handles.put(std::make_shared<tools::RunRegistrySlot>());
    ctx.state->install_services_slot = std::make_shared<tools::InstallServicesSlot>();
    ctx.handles.put(std::make_shared<tools::CodeInstallerSlot>());
    return {};
}

Result<void> skills(StartupContext& ctx) {
    auto skills = tools::start_skills(ctx.data_dir, ctx.state->store, ctx.state->plugin_store);
    ctx.state->skill_loader = std::move(skills.loader);
    ctx.handles.put(std::move(skills.watcher));
    return {};
}

// The advisors first: their deliberation shares the list of the
// provider-list step.
Result<void> advisors(StartupContext& ctx) {
    auto advisors = agent::routing::start_advisors(ctx.data_dir, ctx.state->store, ctx.state->providers);
    ctx.state->advisor_loader = std::move(advisors.loader);
    ctx.handles.put(std::move(advisors.watcher));
    ctx.handles.put(std::move(advisors.runner));
    return {};
}

Result<void> memory_recall(StartupContext& ctx) {
    auto recall = start_memory_recall(ctx.state->store, ctx.config, config::read_bot_id());
    ctx.handles.put(std::move(recall.embedding_provider));
    ctx.handles.put(std::move(recall.search));
    ctx.state->memory_embedder = std::move(recall.embedder);
    return {};
}

// The running sandbox with its filtering proxies, for the tools; none when
// it could not start (scripts are then refused).
Result<void> process_sandbox(StartupContext& ctx) {
    ctx.handles.put(sandbox::start_sandbox(ctx.data_dir));
    return {};
}

// The vm tool joins the built-in set with one empty slot; the VM starts on
// its first use.
Result<void> builtin_tools(StartupContext& ctx) {
    auto factories = tools::default_builtin_tool_factories();
    factories.emplace("vm", [&ctx](const tools::BuiltinToolInputs& in) {
        auto slot = std::make_shared<vm::VmSlot>();
        ctx.handles.put(slot);
        return vm::make_vm_tool(std::move(slot), vm::vm_setup_from_environment(in.sandbox, ctx.data_dir));
    });
    return register_startup_tools(ctx, factories);
}

Result<void> mcp_client(StartupContext& ctx) {
    auto mcp = mcp::start_mcp_client(ctx.state->tools, ctx.state->store);
    ctx.state->mcp_bridge = std::move(mcp.bridge);
    ctx.state->integrations = std::move(mcp.integrations);
    return {};
}

// tool_search comes last of the tools, so that a model can find the
// deferred ones from its first run on.
Result<void> tool_search(StartupContext& ctx) {
    if (ctx.state->tools) ctx.state->tools->register_tool(tools::make_tool_search_tool(ctx.state->tools));
    return {};
}

// The account seeded from ORVO_BOT_TOKEN: its key is sealed, so this runs
// once the master key is loaded.
Result<void> cloud_credential_seed(StartupContext& ctx) {
    if (ctx.state->store) seed_cloud_credential(*ctx.state->store, ctx.config);
    return {};
}

// The cloud transports, registered and left unconnected: the gateway link
// is activated by its background task.
Result<void> comm_plugins(StartupContext& ctx) {
    if (!ctx.state->comm_plugins) ctx.state->comm_plugins = std::make_shared<comm::CommPluginManager>();
    register_comm_plugins(*ctx.state->comm_plugins);
    return {};
}

// The lanes are built here, each with its pump.
Result<void> lanes(StartupContext& ctx) {
    ctx.state->lanes = std::make_shared<LaneManager>();
    return {};
}

Result<void> concurrency_limits(StartupContext& ctx) {
    auto limits = agent::concurrency::start_concurrency(ctx.config.Runtime.MaxConcurrentRuns);
    ctx.state->concurrency = std::move(limits.controller);
    ctx.handles.put(std::move(limits.probe));
    return {};
}

Result<void> model_selector(StartupContext& ctx) {
    ctx.state->model_selector = start_model_selector(ctx.state->store.get(), ctx.state->providers.get());
    return {};
}

// The registry starts empty (a hook point without hooks costs one check);
// the plugins' hooks join it once the application state stands.
Result<void> hooks_and_objectives(StartupContext& ctx) {
    ctx.state->hooks = std::make_shared<qapp::HookRegistry>();
    ctx.handles.put(std::make_shared<agent::ObjectiveTracker>());
    return {};
}

Result<void> pending_approvals(StartupContext& ctx) {
    ctx.state->pending_approvals = agent::PendingApprovals::create();
    return {};
}

Result<void> memory_consolidation(StartupContext& ctx) {
    const AppState& s = *ctx.state;
    if (s.store && s.providers)
        agent::memory::start_memory_consolidation(s.store, s.providers, ctx.handles.shared<ai::EmbeddingProvider>());
    return {};
}

// The tool event bus with the subscription table and `emit`, then the
// manager over them; the dispatcher starts once the state is complete.
Result<void> workflow_events(StartupContext& ctx) {
    ctx.handles.put(std::make_unique<WorkflowEvents>(start_workflow_events(*ctx.state)));
    return {};
}

Result<void> workflow_manager(StartupContext& ctx) {
    start_workflow_manager(*ctx.state, ctx.data_dir, registries(ctx));
    return {};
}

Result<void> agents(StartupContext& ctx) {
    ctx.handles.put(std::make_shared<CreatedAgents>(bring_up_agents(*ctx.state, ctx.data_dir)));
    if (ctx.state->agent_registry_slot && ctx.state->store)
        ctx.state->agent_registry_slot->set(std::make_shared<AgentRegistryService>(
            AgentRegistryParts{ctx.state->store, ctx.state->agents, ctx.state->hub}));
    return {};
}

// The agent-change channel and the watcher that keeps the loader in step
// with the agent folders. The receiving end waits for the reconciler, which
// starts once the workers exist; changes reported before wait in the channel.
Result<void> agents_watcher(StartupContext& ctx) {
    if (!ctx.state->agents.loader) return {};
    auto [changes, received] = core::channel<agent::AgentFsEvent>(32);
    ctx.handles.put(agent::start_agents_watcher(ctx.state->agents.loader, std::move(changes)));
    ctx.handles.put(std::make_shared<AgentChanges>(std::move(received)));
    return {};
}

Result<void> a2ui_surfaces(StartupContext& ctx) {
    ctx.state->a2ui = start_a2ui_surfaces(ctx.state->hub, ctx.state->store, registries(ctx));
    return {};
}

Result<void> voice(StartupContext& ctx) {
    start_voice({ctx.state->store, ctx.config.OrvoAI.RavikURL}, registries(ctx));
    return {};
}

Result<void> sessions(StartupContext& ctx) {
    start_sessions(session_routes(*ctx.state), registries(ctx));
    return {};
}

// The routes act as the desktop's one user, resolved with the state.
Result<void> accounts(StartupContext& ctx) {
    const AppState& s = *ctx.state;
    start_accounts({s.store, s.config.Auth, s.config.OAuth, s.local_user_id}, registries(ctx));
    return {};
}

Result<void> cloud_account(StartupContext& ctx) {
    start_cloud_account(cloud_account_parts(*ctx.state), registries(ctx));
    return {};
}

Result<void> personal_kinn(StartupContext& ctx) {
    std::optional<std::string> id;
    auto v = db::recovery::get_plugin_setting(*ctx.state->store, "orvoai", "personal_kinn_id");
    if (v && *v) id = **v;
    ctx.state->personal_kinn_id = std::make_shared<core::RwLock<std::optional<std::string>>>(std::move(id));
    return {};
}

// With the OrvoAI section enabled, an automatic title of a Kinn agent's
// chat goes to the cloud too.
std::function<void(const std::string&, const std::string&, const std::string&)> kinn_title_push(
    const StartupContext& ctx) {
    if (!config::is_flag_enabled(ctx.config.OrvoAI.Enabled) || !ctx.state->store) return {};
    return [store = ctx.state->store, api = ctx.config.OrvoAI.ApiURL](
               const std::string& session_key, const std::string& chat_id, const std::string& title) {
        comm::push_chat_title(*store, api, session_key, chat_id, title);
    };
}

// Completes the record the steps before have filled: the tables and the
// chat-run services, and an empty handle for each service a failed step left
// unmade that chat runs need.
Result<void> assemble_app_state(StartupContext& ctx) {
    AppState& s = *ctx.state;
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
    if (!s.comm_plugins) s.comm_plugins = std::make_shared<comm::CommPluginManager>();
    if (!s.channel_providers) s.channel_providers = std::make_shared<ChannelProviderRegistry>();
    if (!s.comm_pending_approvals) s.comm_pending_approvals = std::make_shared<PendingRequests>();
    if (!s.comm_pending_asks) s.comm_pending_asks = std::make_shared<PendingRequests>();
    if (!s.gateway_usage) s.gateway_usage = std::make_shared<GatewayUsageSnapshot>();
    if (!s.inbound) s.inbound = std::make_shared<InboundState>();
    if (!s.personal_kinn_id) s.personal_kinn_id = std::make_shared<core::RwLock<std::optional<std::string>>>();
    // Chat runs: the client event hub, the run registry, the "main" lane and
    // the runner, with the providers of the provider-list step.
    if (!s.hub) s.hub = std::make_shared<EventHub>();
    s.run_registry = RunRegistry::create();
    if (auto* runs = ctx.handles.get<tools::RunRegistrySlot>())
        runs->set(std::make_shared<RunRegistryAccessService>(s.run_registry));
    s.presence = std::make_shared<PresenceTable>();
    if (!s.lanes) s.lanes = std::make_shared<LaneManager>();
    s.main_lane = s.lanes->lane("main");
    auto sessions = std::make_shared<agent::SessionManager>(agent::sqlite_session_store(s.store));
    ctx.handles.put(std::make_shared<StaleRunExpiry>(
        s.run_registry, std::chrono::seconds(60), std::chrono::seconds(600),
        [tools = std::weak_ptr<tools::ToolRegistry>(s.tools), sessions](const std::string& session_key) {
            close_run_browser_session(tools.lock(), sessions.get(), session_key);
        },
        [lanes = std::weak_ptr<LaneManager>(s.lanes)](const std::string& run_id) {
            auto l = lanes.lock();
            return l && l->holds_queued_run(run_id);
        }));
    if (!s.providers) s.providers = std::make_shared<agent::ProviderList>();
    s.runner = std::make_shared<agent::Runner>(agent::runner_services({
        .store = s.store,
        .sessions = sessions,
        .providers = s.providers,
        .models = s.model_selector,
        .tools = s.tools,
        .concurrency = s.concurrency,
        .pending_approvals = s.pending_approvals,
        .plan_approvals = s.plan_approvals,
        .pending_asks = s.pending_answers,
        .data_dir = ctx.data_dir,
        .memory_search = ctx.handles.shared<agent::memory::MemorySearchAdapter>(),
        .memory_embedder = s.memory_embedder,
        .hooks = s.hooks,
        .objectives = ctx.handles.shared<agent::ObjectiveTracker>(),
        .skill_loader = s.skill_loader,
        .presence = s.presence,
        // Without a model selector the title job has no cheap model, as
        // with the runner's empty catalogue.
        .start_chat_title = chat_title_starter(
            {s.store, s.hub, s.providers, s.model_selector, agent::chat_title_time_limit, kinn_title_push(ctx)}),
    }));
    s.sessions = s.runner->services().sessions;
    return {};
}

Result<void> orchestration(StartupContext& ctx) {
    AppState& s = *ctx.state;
    auto* slot = ctx.handles.get<tools::OrchestratorSlot>();
    if (!slot) slot = ctx.handles.put(std::make_shared<tools::OrchestratorSlot>());
    auto started = agent::orchestration::start_orchestration(
        s.runner, s.store, s.tools, *slot,
        s.lanes ? lane_enqueue(s.lanes) : agent::orchestration::LaneEnqueue{});
    if (started.structured_runner) {
        if (auto* runners = ctx.handles.get<tools::StructuredRunnerSlot>()) runners->set(started.structured_runner);
        ctx.handles.put(std::move(started.structured_runner));
    }
    if (started.orchestrator) ctx.handles.put(std::move(started.orchestrator));
    return {};
}

// Once the record is complete: the tasks that take parts of it.
// Started after the MCP refresher; its first pass runs at once.
Result<void> plugin_token_refresher(StartupContext& ctx) {
    if (ctx.handles.contains<PluginTokenRefresher>() || !ctx.state->store || !ctx.state->plugin_store) return {};
    auto* refresher = ctx.handles.put(std::make_shared<PluginTokenRefresher>(PluginTokenRefresher::Parts{
        ctx.state->store, ctx.state->plugin_store, ctx.state->hub, ctx.state->local_user_id}));
    refresher->start();
    return {};
}

Result<void> mcp_token_refresher(StartupContext& ctx) {
    if (!ctx.handles.contains<mcp::McpTokenRefresher>())
        ctx.handles.put(mcp::start_mcp_token_refresher(ctx.state->integrations));
    return {};
}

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

// The data directory brought up to the current layout, with the packages
// shipped beside the program, before anything loads skills, agents or plugins.
Result<void> file_migrations(StartupContext& ctx) {
    auto exe = types::current_exe();
    qapp::run_file_migrations(ctx.data_dir, exe ? std::optional(*exe) : std::nullopt, kServerVersion);
    return {};
}

// Owner-less agent tasks become their agents' schedule bindings before the
// scheduler could fire them.
Result<void> orphan_crons(StartupContext& ctx) {
    if (ctx.state->store) migrate_orphaned_crons(*ctx.state->store);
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

Result<void> browser_control(StartupContext& ctx) {
    auto control = start_browser_control(ctx.data_dir, ctx.state->tools, ctx.config.Port,
                                         ctx.config.BrowserExtensionId, registries(ctx));
    if (control.executor) ctx.handles.put(control.executor);
    ctx.state->extension_bridge = control.bridge;
    return {};
}

Result<void> plugin_store(StartupContext& ctx) {
    ctx.state->plugin_store = qapp::start_plugin_store(ctx.data_dir, ctx.config.OrvoAI.ApiURL);
    return {};
}

Result<void> resumed_installs(StartupContext& ctx) {
    if (ctx.state->plugin_store) qapp::start_resumed_installs(*ctx.state->plugin_store);
    return {};
}

// The user's stored values of each plugin become its environment values;
// sealed ones are opened in memory only.
Result<void> plugin_settings(StartupContext& ctx) {
    if (!ctx.state->plugin_store || !ctx.state->store) return {};
    const auto& store = *ctx.state->store;
    auto read = [&store](const std::string& slug)
        -> std::expected<std::vector<qapp::StoredPluginSetting>, std::string> {
        auto rows = db::get_plugin_settings(store, slug);
        if (!rows) return std::unexpected(rows.error().to_string());
        std::vector<qapp::StoredPluginSetting> out;
        for (auto& r : *rows) out.push_back({std::move(r.setting_key), std::move(r.setting_value), r.is_secret != 0});
        return out;
    };
    auto open = [](std::string_view sealed) { return secrets::credential_encryptor().decrypt(sealed); };
    qapp::start_plugin_settings(*ctx.state->plugin_store, read, open);
    return {};
}

Result<void> plugin_hooks(StartupContext& ctx) {
    if (ctx.state->hooks) qapp::start_plugin_hooks(ctx.state->plugin_store, *ctx.state->hooks);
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
            if (auto r = registry.lock()) r->refresh_definition("plugin");
            if (auto h = hub.lock()) h->broadcast_event("plugin_changed", {{"slug", slug}, {"action", action}});
        }));
    return {};
}

// The providers of the plugins join the list built at row 15.
Result<void> plugin_providers(StartupContext& ctx) {
    if (!ctx.state->providers) return {};
    ctx.state->plugin_providers = start_plugin_providers(ctx.state->plugin_store);
    if (ctx.state->plugin_providers.empty()) return {};
    auto list = ctx.state->providers->snapshot();
    list.insert(list.end(), ctx.state->plugin_providers.begin(), ctx.state->plugin_providers.end());
    ctx.state->providers->replace(std::move(list));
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
    ctx.handles.put(start_plugins({s.plugin_store, s.store, &secrets::credential_encryptor(), s.tools, s.hooks,
                                   s.skill_loader, s.agents.loader, s.sessions, s.tool_events, s.hub,
                                   s.config.OrvoAI.ApiURL, agent_workers_of(s.workflows)},
                                  registries(ctx)));
    return {};
}

// The sidecar tools' registry with its signing-key and revocation caches.
Result<void> sidecar_tool_registry(StartupContext& ctx) {
    ctx.state->sidecar_tools = qapp::make_sidecar_tool_registry(ctx.data_dir, ctx.config.OrvoAI.ApiURL);
    return {};
}

// The tools found, checked and started on the server's port; a quarantine
// reaches the clients as "tool_quarantined" {"toolId","reason"}.
Result<void> sidecar_tool_discovery(StartupContext& ctx) {
    if (!ctx.state->sidecar_tools) return {};
    std::weak_ptr<EventHub> hub = ctx.state->hub;
    qapp::start_sidecar_tools(ctx.state->sidecar_tools, ctx.config.Port,
                              [hub](const std::string& tool_id, const std::string& reason) {
                                  if (auto h = hub.lock())
                                      h->broadcast_event("tool_quarantined", {{"toolId", tool_id}, {"reason", reason}});
                              });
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

constexpr OnFailure kEnds = OnFailure::EndsRun;
constexpr OnFailure kLogs = OnFailure::Logged;

constexpr StartupStep kPluginStore[] = {
    {1, "plugin directories", kLogs, steps::plugin_dirs},
    {2, "plugin store", kLogs, plugin_store},
};
constexpr StartupStep kSidecarsAndSandbox[] = {
    {1, "sidecar tool registry", kLogs, sidecar_tool_registry},
    {2, "process sandbox", kLogs, process_sandbox},
};
constexpr StartupStep kBuiltinTools[] = {
    {1, "built-in tools", kLogs, builtin_tools},
    {2, "MCP client", kLogs, mcp_client},
    {3, "tool search", kLogs, tool_search},
    {4, "sidecar tool discovery", kLogs, sidecar_tool_discovery},
};
constexpr StartupStep kAdvisorsAndMemory[] = {
    {1, "advisors", kLogs, advisors},
    {2, "embedding provider and memory recall", kLogs, memory_recall},
};
constexpr StartupStep kLanes[] = {
    {1, "cloud credential seed", kLogs, cloud_credential_seed},
    {2, "comm plugins", kLogs, comm_plugins},
    {3, "lanes", kLogs, lanes},
    {4, "concurrency limits", kLogs, concurrency_limits},
    {5, "model selector", kLogs, model_selector},
};
constexpr StartupStep kPlumbing[] = {
    {1, "hook registry and objectives", kLogs, hooks_and_objectives},
    {2, "pending approvals", kLogs, pending_approvals},
    {3, "memory consolidation", kLogs, memory_consolidation},
    {4, "workflow event channel, subscriptions and emit tool", kLogs, workflow_events},
    {5, "workflow manager", kLogs, workflow_manager},
};
constexpr StartupStep kAgents[] = {
    {1, "agents", kLogs, agents},
    {2, "agents directory watcher", kLogs, agents_watcher},
};
constexpr StartupStep kSurfacesAndKinn[] = {
    {1, "agent-to-UI surfaces and the a2ui tool", kLogs, a2ui_surfaces},
    {2, "personal Kinn id", kLogs, personal_kinn},
};
constexpr StartupStep kApplicationState[] = {
    {1, "application state and runner", kLogs, assemble_app_state},
    {2, "sub-agent orchestration", kLogs, orchestration},
    {3, "MCP token refresher", kLogs, mcp_token_refresher},
    {4, "plugin token refresher", kLogs, plugin_token_refresher},
    {5, "plugin hooks", kLogs, plugin_hooks},
    {6, "voice samples", kLogs, voice},
    {7, "cloud account routes", kLogs, cloud_account},
    {8, "session routes", kLogs, sessions},
    {9, "account routes", kLogs, accounts},
};

constexpr StartupStep kBackgroundTasks[] = {
    {1, "agent progress forwarder", kLogs, agent_progress_forwarder},
    {2, "plugin watcher", kLogs, plugin_watcher},
    {3, "workflow event dispatcher", kLogs, workflow_dispatcher},
    {4, "inbound cloud message handler", kLogs, inbound_handler},
    {5, "agent workers", kLogs, agent_workers},
    {6, "install services", kLogs, install_services_step},
    {7, "agent directory reconciler", kLogs, agent_reconciler},
    {8, "scheduler", kLogs, scheduler},
    {9, "heartbeat", kLogs, heartbeat},
    {10, "plugin routes and sign-in check", kLogs, plugins},
    {11, "cloud gateway auto-connect and watcher", kLogs, gateway_link},
    {12, "reverse tunnel", kLogs, reverse_tunnel},
    {13, "release checker", kLogs, release_checker},
    {14, "app sidecars", kLogs, app_sidecars},
    {15, "marketplace and artifact update checks", kLogs, marketplace},
};

constexpr StartupStep kSteps[] = {
    {1, "port check", kEnds, steps::port_check},
    {2, "starting line", kLogs, steps::starting_line},
    {3, "reap orphaned child processes", kLogs, steps::reap_orphans},
    {4, "child guard signal task", kLogs, steps::not_built},
    {5, "open database and apply migrations", kEnds, steps::open_database},
    {6, "full-text index health check", kLogs, steps::fts_health},
    {7, "cancel orphaned workflow runs", kLogs, steps::orphaned_workflow_runs},
    {8, "move owner-less cron jobs", kLogs, orphan_crons},
    {9, "bot identity", kEnds, steps::bot_identity},
    {10, "cloud credential seed (runs with the comm plugins, once the master key is loaded)", kLogs,
     steps::not_built},
    {11, "server mode", kLogs, steps::server_mode},
    {12, "client event hub", kLogs, event_hub},
    {13, "detect command-line model tools", kLogs, detect_cli_tools},
    {14, "model catalog and provider models", kLogs, model_catalog},
    {15, "provider list", kLogs, provider_list},
    {16, "default tool policy", kLogs, tool_policy},
    {17, "data directory and orphaned research runs", kLogs, steps::research_runs},
    {18, "interrupted chats", kLogs, steps::interrupted_chats},
    {19, "tool registry and orchestrator slot", kLogs, tool_registry},
    {20, "extension bridge and native messaging manifests", kLogs, browser_control},
    {21, "extension relay secret", kLogs, steps::extension_relay_secret},
    {22, "data directory layout", kLogs, steps::data_layout},
    {23, "one-time file migrations", kLogs, file_migrations},
    row_of<24, kPluginStore>("plugin directories and plugin store", kLogs),
    {25, "interrupted package installs", kLogs, resumed_installs},
    {26, "stored plugin settings", kLogs, plugin_settings},
    {27, "plugin-backed providers", kLogs, plugin_providers},
    {28, "learned skills directory", kLogs, steps::learned_skills_dir},
    {29, "skills", kLogs, skills},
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

// A stop that calls `Method` on the context's handle of type T when a step
// put one.
template <class T, auto Method>
void stop_handle(StartupContext& ctx) {
    if (T* handle = ctx.handles.get<T>()) std::invoke(Method, *handle);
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

constexpr ShutdownStep kStops[] = {
    // Chat runs still going are stopped; their sockets close with the
    // listener. The lanes start nothing more first: a queued chat is not
    // stopped but left queued, and the next start puts its message into its
    // conversation.
    {"lanes", stop_with<&AppState::lanes, &LaneManager::cancel>},
    {"stale-run expiry", stop_handle<StaleRunExpiry, &StaleRunExpiry::stop>},
    // No scheduled task starts after this; shell tasks still going are killed.
    {"scheduler", stop_handle<Scheduler, &Scheduler::stop>},
    {"heartbeat", stop_handle<Heartbeat, &Heartbeat::stop>},
    {"release checker", stop_handle<UpdateChecker, &UpdateChecker::stop>},
    {"artifact update checks", stop_handle<tools::ArtifactUpdateTask, &tools::ArtifactUpdateTask::stop>},
    {"install background work", stop_install_tasks_step},
    {"agent progress", stop_handle<AgentProgressForwarder, &AgentProgressForwarder::stop>},
    {"gateway warm-up", stop_handle<GatewayWarmup, &GatewayWarmup::stop>},
    // No reconnect starts after this; the transports are disconnected by the
    // shutdown sequence.
    {"cloud gateway watcher", stop_handle<GatewayLinkTasks, &GatewayLinkTasks::stop>},
    {"chat runs", stop_with<&AppState::run_registry, &RunRegistry::cancel_all_runs>},
    // No trigger starts a run after this; the watch processes end with them.
    {"agent workers", stop_agent_workers_step},
    // The event bus closes and its dispatcher ends, starting nothing more;
    // then the workflow runs still going end "cancelled".
    {"workflow events", stop_workflow_events_step},
    {"workflow runs", stop_workflow_runs_step},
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
    {"stopping app sidecars", stop_app_sidecars_step},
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
    {"reverse tunnel", stop_reverse_tunnel},
    {"listener", steps::stop_listener},
};

}  // namespace

Result<void> register_startup_tools(StartupContext& ctx, const tools::BuiltinToolFactories& factories) {
    const auto& registry = ctx.state->tools;
    if (!registry) return {};
    if (ctx.state->store) registry->set_store(ctx.state->store);
    tools::BuiltinToolInputs inputs;
    inputs.registry = registry;
    inputs.store = ctx.state->store;
    inputs.browser_executor = registry->browser_executor();
    inputs.cloud_api_url = ctx.config.OrvoAI.ApiURL;
    // The transports are registered later, with the lanes; the kinn tool
    // asks the manager for the active one at each call.
    if (!ctx.state->comm_plugins) ctx.state->comm_plugins = std::make_shared<comm::CommPluginManager>();
    inputs.comm_plugins = ctx.state->comm_plugins;
    if (!ctx.handles.contains<tools::AgentTaskRunnerSlot>())
        ctx.handles.put(std::make_shared<tools::AgentTaskRunnerSlot>());
    inputs.agent_tasks = ctx.handles.shared<tools::AgentTaskRunnerSlot>();
    inputs.sandbox = ctx.handles.shared<sandbox::SandboxManager>();
    inputs.skill_loader = ctx.state->skill_loader;
    inputs.skill_reader = tools::make_loader_skill_reader(ctx.state->skill_loader, ctx.state->store);
    inputs.advisors = ctx.handles.shared<agent::AdvisorRunner>();
    inputs.orchestrator_slot = ctx.handles.shared<tools::OrchestratorSlot>();
    inputs.agent_registry_slot = ctx.state->agent_registry_slot;
    inputs.run_registry_slot = ctx.handles.shared<tools::RunRegistrySlot>();
    inputs.install_services = ctx.state->install_services_slot;
    inputs.code_installer_slot = ctx.handles.shared<tools::CodeInstallerSlot>();
    if (!ctx.handles.contains<tools::StructuredRunnerSlot>())
        ctx.handles.put(std::make_shared<tools::StructuredRunnerSlot>());
    inputs.structured_runner_slot = ctx.handles.shared<tools::StructuredRunnerSlot>();
    if (ctx.state->hub) inputs.events = server::EventHub::event_sink(ctx.state->hub);
    // The plugin tool reaches the agents' channel bridges through the
    // registry they list themselves in once they start.
    if (ctx.state->plugin_store) registry->set_plugin_store(ctx.state->plugin_store);
    inputs.plugin_store = ctx.state->plugin_store;
    if (!ctx.state->channel_bridges) ctx.state->channel_bridges = std::make_shared<ChannelBridgeRegistry>();
    inputs.channel_bridges = [bridges = std::weak_ptr<ChannelBridgeRegistry>(ctx.state->channel_bridges)](
                                 const std::string& key) -> std::optional<tools::plugin::ChannelBridgeHandle> {
        auto registry = bridges.lock();
        if (!registry) return std::nullopt;
        auto sender = registry->find(key);
        auto replies = registry->replies(key);
        if (!sender || !replies) return std::nullopt;
        return tools::plugin::ChannelBridgeHandle{std::move(*sender), std::move(replies)};
    };
    if (ctx.state->store)
        inputs.new_conversation = [store = ctx.state->store, sessions = ctx.state->sessions](const std::string& id) {
            return ChatService(*store, sessions).start_session_chat(id);
        };
    inputs.memory_services =
        std::make_shared<AgentMemoryServices>(ctx.handles.shared<agent::memory::MemorySearchAdapter>(),
                                              ctx.state->memory_embedder);
    tools::register_builtin_tools(inputs, factories);
    return {};
}

// Out of line: the state and the listener are complete types here.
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
