#include "server/startup/state_steps.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <type_traits>

#include "agent/approvals/approval_wait.h"
#include "agent/concurrency/concurrency_startup.h"
#include "agent/definitions/agents_watcher.h"
#include "agent/goals/objective.h"
#include "agent/memory/consolidation.h"
#include "agent/orchestration/orchestrator_startup.h"
#include "agent/orchestration/structured_runner.h"
#include "agent/routing/advisor_runner.h"
#include "agent/routing/advisors_startup.h"
#include "agent/routing/model_selector.h"
#include "agent/runner.h"
#include "comm/comm_plugin_manager.h"
#include "comm/kinn/chat_title_push.h"
#include "config/data_dir.h"
#include "mcp/mcp_startup.h"
#include "qapp/apps/sidecar_tools_startup.h"
#include "qapp/plugins/bundled_packages.h"
#include "qapp/plugins/plugins_startup.h"
#include "sandbox/sandbox_startup.h"
#include "server/a2ui/a2ui_startup.h"
#include "server/accounts/accounts_startup.h"
#include "server/agents/agent_memory_services.h"
#include "server/agents/agent_registry_service.h"
#include "server/agents/agents_startup.h"
#include "server/app_state.h"
#include "server/apps/app_startup.h"
#include "server/browser/browser_startup.h"
#include "server/channels/channel_bridges.h"
#include "server/channels/comm_reply.h"
#include "server/chat/chat_service.h"
#include "server/cloud_account/cloud_account_startup.h"
#include "server/cloud_account/cloud_link.h"
#include "server/inbound/pending_answers.h"
#include "server/memory/memory_recall_startup.h"
#include "server/plugins/plugin_token_refresher.h"
#include "server/plugins/plugins_startup.h"
#include "server/providers/plugin_provider.h"
#include "server/providers/provider_startup.h"
#include "server/router_parts.h"
#include "server/runs/event_hub.h"
#include "server/runs/lane_enqueue.h"
#include "server/runs/lane_queue.h"
#include "server/scheduler/orphan_crons.h"
#include "server/sessions/sessions_startup.h"
#include "server/state_parts.h"
#include "server/voice/voice_startup.h"
#include "server/workflows/workflows_startup.h"
#include "tools/agent_tool/run_registry_access.h"
#include "tools/agent_tool/structured_runner_slot.h"
#include "tools/event_tool/event_tool.h"
#include "tools/install/install_services_slot.h"
#include "tools/skills/execute_reader.h"
#include "tools/skills/skills_startup.h"
#include "tools/tool_policy.h"
#include "tools/tool_search.h"
#include "tools/tools_startup.h"
#include "types/helpers.h"
#include "vm/host_backend.h"
#include "vm/vm_tool.h"

namespace orvo::server::steps {

namespace {

using types::Result;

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

// The handle of T a step before put, else a new one put now.
template <class T>
T& held(StartupContext& ctx) {
    if (T* handle = ctx.handles.get<T>()) return *handle;
    return *ctx.handles.put(std::make_shared<T>());
}

}  // namespace

SubsystemRegistries registries(StartupContext& ctx) { return {*ctx.state->subsystem_handlers, ctx.state->tools.get()}; }

Result<void> event_hub(StartupContext& ctx) {
    // Built this early so that the tools registered later (their Inbox and
    // progress events) hold the hub every client listens to.
    if (!ctx.state->runs.hub) ctx.state->runs.hub = std::make_shared<EventHub>();
    return {};
}

Result<void> detect_cli_tools(StartupContext& ctx) {
    ctx.state->cli_tools = start_cli_detection();
    return {};
}

Result<void> model_catalog(StartupContext& ctx) {
    auto catalogs = start_model_catalog(*ctx.state->store);
    ctx.state->model_catalog = std::move(catalogs.catalog);
    ctx.state->tables.live_catalog = std::move(catalogs.live);
    return {};
}

Result<void> provider_list(StartupContext& ctx) {
    ctx.state->runs.providers = start_provider_list(*ctx.state->store, ctx.config, ctx.state->cli_tools.get());
    return {};
}

Result<void> tool_policy(StartupContext& ctx) {
    ctx.tool_policy = std::make_shared<const tools::ToolPolicy>(tools::default_tool_policy());
    return {};
}

Result<void> tool_registry(StartupContext& ctx) {
    auto made = tools::start_tool_registry(ctx.tool_policy);
    ctx.state->tools = std::move(made.registry);
    ctx.handles.put(std::move(made.orchestrator_slot));
    ctx.state->agent_registry_slot = std::move(made.agent_registry_slot);
    ctx.handles.put(std::move(made.run_registry_slot));
    ctx.state->install_services_slot = std::move(made.install_services_slot);
    ctx.handles.put(std::move(made.code_installer_slot));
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
    auto advisors = agent::routing::start_advisors(ctx.data_dir, ctx.state->store, ctx.state->runs.providers);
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
    if (!ctx.state->tables.comm_plugins) ctx.state->tables.comm_plugins = std::make_shared<comm::CommPluginManager>();
    register_comm_plugins(*ctx.state->tables.comm_plugins);
    return {};
}

// The lanes are built here, each with its pump.
Result<void> lanes(StartupContext& ctx) {
    ctx.state->runs.lanes = std::make_shared<LaneManager>();
    return {};
}

Result<void> concurrency_limits(StartupContext& ctx) {
    auto limits = agent::concurrency::start_concurrency(ctx.config.Runtime.MaxConcurrentRuns);
    ctx.state->concurrency = std::move(limits.controller);
    ctx.handles.put(std::move(limits.probe));
    return {};
}

Result<void> model_selector(StartupContext& ctx) {
    ctx.state->model_selector = start_model_selector(ctx.state->store.get(), ctx.state->runs.providers.get());
    return {};
}

// The registry starts empty (a hook point without hooks costs one check);
// the plugins' hooks join it once the application state stands.
Result<void> hooks_and_objectives(StartupContext& ctx) {
    auto made = agent::start_run_hooks();
    ctx.state->hooks = std::move(made.hooks);
    ctx.handles.put(std::move(made.objectives));
    return {};
}

Result<void> pending_approvals(StartupContext& ctx) {
    ctx.state->tables.pending_approvals = agent::PendingApprovals::create();
    return {};
}

Result<void> memory_consolidation(StartupContext& ctx) {
    const AppState& s = *ctx.state;
    if (s.store && s.runs.providers)
        agent::memory::start_memory_consolidation(s.store, s.runs.providers,
                                                  ctx.handles.shared<ai::EmbeddingProvider>());
    return {};
}

// The tool event bus with the subscription table and `emit`, then the
// manager over them; the dispatcher starts once the state is complete.
Result<void> workflow_events(StartupContext& ctx) {
    auto started = start_workflow_events(ctx.state->tools.get());
    ctx.state->tool_events = std::move(started.sender);
    ctx.state->event_subscriptions = std::move(started.subscriptions);
    ctx.handles.put(std::make_unique<WorkflowEvents>(std::move(started.kept)));
    return {};
}

Result<void> workflow_manager(StartupContext& ctx) {
    ctx.state->workflows = start_workflow_manager(workflow_start_parts(*ctx.state), ctx.data_dir, registries(ctx));
    return {};
}

Result<void> agents(StartupContext& ctx) {
    const AppState& s = *ctx.state;
    auto started = bring_up_agents({.store = s.store,
                                    .data_dir = ctx.data_dir,
                                    .active = s.agents.active,
                                    .tools = s.tools,
                                    .skill_loader = s.skill_loader,
                                    .hub = s.runs.hub,
                                    .registry_slot = s.agent_registry_slot});
    ctx.state->agents = std::move(started.agents);
    ctx.handles.put(std::make_shared<CreatedAgents>(std::move(started.created)));
    return {};
}

// The agent-change channel and the watcher that keeps the loader in step
// with the agent folders. The receiving end waits for the reconciler, which
// starts once the workers exist; changes reported before wait in the channel.
Result<void> agents_watcher(StartupContext& ctx) {
    auto watch = agent::start_agents_watch(ctx.state->agents.loader);
    ctx.handles.put(std::move(watch.watcher));
    ctx.handles.put(std::move(watch.changes));
    return {};
}

Result<void> a2ui_surfaces(StartupContext& ctx) {
    ctx.state->a2ui = start_a2ui_surfaces(ctx.state->runs.hub, ctx.state->store, registries(ctx));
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
    ctx.state->tables.personal_kinn_id = start_personal_kinn(*ctx.state->store);
    return {};
}

// The record's own values: the configuration and the desktop's one user.
Result<void> local_user(StartupContext& ctx) {
    ctx.state->config = ctx.config;
    ctx.state->local_user_id = start_local_user(ctx.state->store.get());
    return {};
}

Result<void> shared_tables(StartupContext& ctx) {
    ctx.state->tables = start_shared_tables(std::move(ctx.state->tables));
    return {};
}

// The run registry, presence, "main" lane and runner over the hub, lanes
// and providers of the steps before.
Result<void> chat_runs(StartupContext& ctx) {
    AppState& s = *ctx.state;
    auto started = start_chat_runs({
        .made = s.runs,
        .runner =
            {
                .store = s.store,
                .models = s.model_selector,
                .tools = s.tools,
                .concurrency = s.concurrency,
                .pending_approvals = s.tables.pending_approvals,
                .plan_approvals = s.tables.plan_approvals,
                .pending_asks = s.tables.pending_answers,
                .data_dir = ctx.data_dir,
                .memory_search = ctx.handles.shared<agent::memory::MemorySearchAdapter>(),
                .memory_embedder = s.memory_embedder,
                .hooks = s.hooks,
                .objectives = ctx.handles.shared<agent::ObjectiveTracker>(),
                .skill_loader = s.skill_loader,
            },
        .run_registry_slot = ctx.handles.get<tools::RunRegistrySlot>(),
        .on_title_stored = kinn_title_push(ctx),
    });
    s.runs = std::move(started.runs);
    ctx.handles.put(std::move(started.stale_runs));
    return {};
}

Result<void> orchestration(StartupContext& ctx) {
    const AppState& s = *ctx.state;
    ctx.handles.put(std::make_shared<agent::orchestration::Orchestration>(agent::orchestration::start_orchestration(
        s.runs.runner, s.store, s.tools, held<tools::OrchestratorSlot>(ctx),
        ctx.handles.get<tools::StructuredRunnerSlot>(),
        s.runs.lanes ? lane_enqueue(s.runs.lanes) : agent::orchestration::LaneEnqueue{})));
    return {};
}

// Once the record is complete: the tasks that take parts of it.
// Started after the MCP refresher; its first pass runs at once.
Result<void> plugin_token_refresher(StartupContext& ctx) {
    if (ctx.handles.contains<PluginTokenRefresher>() || !ctx.state->store || !ctx.state->plugin_store) return {};
    auto* refresher = ctx.handles.put(std::make_shared<PluginTokenRefresher>(PluginTokenRefresher::Parts{
        ctx.state->store, ctx.state->plugin_store, ctx.state->runs.hub, ctx.state->local_user_id}));
    refresher->start();
    return {};
}

Result<void> mcp_token_refresher(StartupContext& ctx) {
    if (!ctx.handles.contains<mcp::McpTokenRefresher>())
        ctx.handles.put(mcp::start_mcp_token_refresher(ctx.state->integrations));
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

Result<void> browser_control(StartupContext& ctx) {
    auto control = start_browser_control(ctx.data_dir, ctx.state->tools, ctx.config.Port, ctx.config.BrowserExtensionId,
                                         registries(ctx));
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

// The user's stored values of each plugin become its environment values.
Result<void> plugin_settings(StartupContext& ctx) {
    start_plugin_settings(ctx.state->plugin_store, ctx.state->store);
    return {};
}

Result<void> plugin_hooks(StartupContext& ctx) {
    if (ctx.state->hooks) qapp::start_plugin_hooks(ctx.state->plugin_store, *ctx.state->hooks);
    return {};
}

// The providers of the plugins join the list built at row 15.
Result<void> plugin_providers(StartupContext& ctx) {
    if (ctx.state->runs.providers)
        ctx.state->plugin_providers = start_plugin_providers(ctx.state->plugin_store, *ctx.state->runs.providers);
    return {};
}

// The sidecar tools' registry with its signing-key and revocation caches.
Result<void> sidecar_tool_registry(StartupContext& ctx) {
    ctx.state->sidecar_tools = qapp::make_sidecar_tool_registry(ctx.data_dir, ctx.config.OrvoAI.ApiURL);
    return {};
}

// The tools found, checked and started on the server's port.
Result<void> sidecar_tool_discovery(StartupContext& ctx) {
    apps::start_sidecar_tool_discovery(ctx.state->sidecar_tools, ctx.config.Port, ctx.state->runs.hub);
    return {};
}

}  // namespace orvo::server::steps

namespace orvo::server {

types::Result<void> register_startup_tools(StartupContext& ctx, const tools::BuiltinToolFactories& factories) {
    AppState& s = *ctx.state;
    if (!s.tools) return {};
    auto started = tools::start_tools(
        {
            .registry = s.tools,
            .store = s.store,
            .skill_loader = s.skill_loader,
            .comm_plugins = s.tables.comm_plugins,
            .cloud_api_url = ctx.config.OrvoAI.ApiURL,
            .sandbox = ctx.handles.shared<sandbox::SandboxManager>(),
            .events = s.runs.hub ? EventHub::event_sink(s.runs.hub) : nullptr,
            .new_conversation = session_chat_starter(s.store, s.runs.sessions),
            .memory_services = std::make_shared<AgentMemoryServices>(
                ctx.handles.shared<agent::memory::MemorySearchAdapter>(), s.memory_embedder),
            .advisors = ctx.handles.shared<agent::AdvisorRunner>(),
            .orchestrator_slot = ctx.handles.shared<tools::OrchestratorSlot>(),
            .agent_registry_slot = s.agent_registry_slot,
            .run_registry_slot = ctx.handles.shared<tools::RunRegistrySlot>(),
            .plugin_store = s.plugin_store,
            // The agents' channel bridges list themselves once they start.
            .channel_bridges = plugin_bridge_lookup(s.channel_bridges),
            .install_services = s.install_services_slot,
            .code_installer_slot = ctx.handles.shared<tools::CodeInstallerSlot>(),
            .agent_tasks = ctx.handles.shared<tools::AgentTaskRunnerSlot>(),
            .structured_runner_slot = ctx.handles.shared<tools::StructuredRunnerSlot>(),
        },
        factories);
    s.tables.comm_plugins = std::move(started.comm_plugins);
    ctx.handles.put(std::move(started.agent_tasks));
    ctx.handles.put(std::move(started.structured_runner_slot));
    return {};
}
}  // namespace orvo::server
