#pragma once
// The start-up rows that build what the application state holds, up to the
// record's assembly (rows 8 to 37 of the table in startup_steps.cpp): each
// hands a subsystem's start its inputs from the context and keeps what it
// returns, in the state or among the context's handles.
#include <vector>

#include "agent/definitions/agent_changes.h"
#include "core/channel.h"
#include "server/agents/new_agent_dependencies.h"
#include "server/http/subsystem_registries.h"
#include "server/startup_context.h"
#include "tools/builtin_tools.h"
#include "types/error.h"

namespace orvo::server::steps {

// The agent folder changes the watcher reports, until the reconciler takes them.
using AgentChanges = core::Receiver<agent::AgentFsEvent>;
// The agents the start-up sync created, until their dependencies are handed
// to the installers.
struct CreatedAgents {
    std::vector<NewAgentDefinition> agents;
};

// What a subsystem's start function registers its routes and tools into.
SubsystemRegistries registries(StartupContext& ctx);

types::Result<void> event_hub(StartupContext& ctx);
types::Result<void> detect_cli_tools(StartupContext& ctx);
types::Result<void> model_catalog(StartupContext& ctx);
types::Result<void> provider_list(StartupContext& ctx);
types::Result<void> tool_policy(StartupContext& ctx);
types::Result<void> tool_registry(StartupContext& ctx);
types::Result<void> skills(StartupContext& ctx);
types::Result<void> advisors(StartupContext& ctx);
types::Result<void> memory_recall(StartupContext& ctx);
types::Result<void> process_sandbox(StartupContext& ctx);
types::Result<void> builtin_tools(StartupContext& ctx);
types::Result<void> mcp_client(StartupContext& ctx);
types::Result<void> tool_search(StartupContext& ctx);
types::Result<void> cloud_credential_seed(StartupContext& ctx);
types::Result<void> comm_plugins(StartupContext& ctx);
types::Result<void> lanes(StartupContext& ctx);
types::Result<void> concurrency_limits(StartupContext& ctx);
types::Result<void> model_selector(StartupContext& ctx);
types::Result<void> hooks_and_objectives(StartupContext& ctx);
types::Result<void> pending_approvals(StartupContext& ctx);
types::Result<void> memory_consolidation(StartupContext& ctx);
types::Result<void> workflow_events(StartupContext& ctx);
types::Result<void> workflow_manager(StartupContext& ctx);
types::Result<void> agents(StartupContext& ctx);
types::Result<void> agents_watcher(StartupContext& ctx);
types::Result<void> a2ui_surfaces(StartupContext& ctx);
types::Result<void> voice(StartupContext& ctx);
types::Result<void> sessions(StartupContext& ctx);
types::Result<void> accounts(StartupContext& ctx);
types::Result<void> cloud_account(StartupContext& ctx);
types::Result<void> personal_kinn(StartupContext& ctx);
types::Result<void> local_user(StartupContext& ctx);
types::Result<void> shared_tables(StartupContext& ctx);
types::Result<void> chat_runs(StartupContext& ctx);
types::Result<void> orchestration(StartupContext& ctx);
types::Result<void> plugin_token_refresher(StartupContext& ctx);
types::Result<void> mcp_token_refresher(StartupContext& ctx);
types::Result<void> file_migrations(StartupContext& ctx);
types::Result<void> orphan_crons(StartupContext& ctx);
types::Result<void> browser_control(StartupContext& ctx);
types::Result<void> plugin_store(StartupContext& ctx);
types::Result<void> resumed_installs(StartupContext& ctx);
types::Result<void> plugin_settings(StartupContext& ctx);
types::Result<void> plugin_hooks(StartupContext& ctx);
types::Result<void> plugin_providers(StartupContext& ctx);
types::Result<void> sidecar_tool_registry(StartupContext& ctx);
types::Result<void> sidecar_tool_discovery(StartupContext& ctx);

}  // namespace orvo::server::steps

namespace orvo::server {

// Row 32.1 with the factories given (tests bring their own tools): every
// built-in tool whose factory exists, in the registration order. Needs the
// registry of the tool-registry step (nothing happens without one); hands
// it the store for the tools that read it.
types::Result<void> register_startup_tools(StartupContext& ctx, const tools::BuiltinToolFactories& factories);

}  // namespace orvo::server
