#pragma once
// The application state record: the one value through which every HTTP and
// WebSocket handler, and every background task that needs the server as a
// whole, reaches the server's services.
//
// It holds the configuration by value and, after it, shared handles in a
// fixed order. Copying the record copies the configuration and takes one
// more reference on each handle, so every copy reaches the same services,
// maps and locks; the record itself is never changed after run_server has
// assembled it, and all change happens inside what the handles point to.
//
// Reading a member takes no lock; the code that uses a member locks the
// object behind it. Members whose kind is "Locked" use a plain mutex that is
// held only for short sections; RwLock members may be held across blocking
// work (see core/rwlock.h).
//
// A handle whose service has not been built (its subsystem is not part of
// this build yet) is empty; code that reads such a member checks it. A
// subsystem adds its handle here when handlers or tasks read it; what only
// start-up and shutdown hold stays among the start-up context's handles.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "config/cli_tools.h"
#include "config/config.h"
#include "config/models.h"
#include "server/agents/agents_bundle.h"
#include "server/channels/channel_bridges.h"
#include "server/chat_runs.h"
#include "server/shared_tables.h"
#include "tools/events.h"

// Services that their own subsystems define; the record only holds handles.
namespace orvo::db {
class Store;
}
namespace orvo::tools {
class ToolRegistry;
class SkillLoader;
}
namespace orvo::mcp {
class McpBridge;
class IntegrationService;
}  // namespace orvo::mcp
namespace orvo::agent::routing {
class ModelSelector;
class AdvisorLoader;
}  // namespace orvo::agent::routing
namespace orvo::agent::memory {
class MemoryEmbedder;
}
namespace orvo::ai {
class Provider;
}
namespace orvo::browser {
class ExtensionBridge;
}
namespace orvo::server::apps {
class AppRegistry;
class AppLifecycle;
}
namespace orvo::qapp {
class HookRegistry;
class PluginStore;
class SidecarToolRegistry;
}  // namespace orvo::qapp
namespace orvo::tools {
class AgentRegistrySlot;
class InstallServicesSlot;
}  // namespace orvo::tools
namespace orvo::agent::concurrency {
class ConcurrencyController;
}  // namespace orvo::agent::concurrency
namespace orvo::workflow {
class EventSubscriptionTable;
}

namespace orvo::server {

class WorkflowManager;         // runs, cancels and follows workflows
class ApiHandlers;             // API handlers by route name
namespace a2ui {
class A2uiSurfaceManager;      // the live agent-to-UI surfaces
}

struct AppState {
    config::Config config;
    std::shared_ptr<db::Store> store;
    // The chat runs' services: the client event hub, the runner with its
    // sessions, the presence, the run registry, the lanes and the providers.
    ChatRuns runs;
    // The API handlers the subsystems registered from their start
    // functions, bound with the others whenever a router is built.
    std::shared_ptr<ApiHandlers> subsystem_handlers;
    std::shared_ptr<tools::ToolRegistry> tools;
    // The skills loader every run and tool reads.
    std::shared_ptr<tools::SkillLoader> skill_loader;
    std::shared_ptr<const config::ModelsConfig> model_catalog;
    // The command-line agents, found in the background from start-up on.
    std::shared_ptr<const config::CliToolsDetection> cli_tools;
    // The answer tables, goals, messaging tables, remembered personal Kinn
    // and live model catalogue every area shares.
    SharedTables tables;
    // The agents area: the agents defined on disk and those loaded for work.
    AgentsBundle agents;
    // The agent-to-UI surfaces; empty until start-up has restored them.
    std::shared_ptr<a2ui::A2uiSurfaceManager> a2ui;

    // The providers plugins added at start-up; every rebuilt list keeps them.
    std::vector<std::shared_ptr<ai::Provider>> plugin_providers;

    // Model catalogue and routing.
    // The model selector every run routes by (the runner's model catalogue):
    // rebuilt from the saved catalogue on every routing or default-model
    // change and after every provider reload; its cool-downs stay.
    std::shared_ptr<agent::routing::ModelSelector> model_selector;

    // Advisors: the registry of ADVISOR.md files and stored advisors.
    std::shared_ptr<agent::routing::AdvisorLoader> advisor_loader;

    // The plugin hook registry every run consults (the runner's).
    std::shared_ptr<qapp::HookRegistry> hooks;

    // The sidecar tools of the data directory: found and started once the
    // server listens, stopped at shutdown.
    std::shared_ptr<qapp::SidecarToolRegistry> sidecar_tools;
    // The apps whose sidecars run now (the app API gate reads it).
    std::shared_ptr<apps::AppRegistry> apps;
    // What starts and stops them (its registry is `apps`).
    std::shared_ptr<apps::AppLifecycle> app_lifecycle;
    // The plugins on disk, shared by everything that runs a plugin.
    std::shared_ptr<qapp::PluginStore> plugin_store;

    // The browser extension's relay connections meet the browser actions
    // here (/ws/extension).
    std::shared_ptr<browser::ExtensionBridge> extension_bridge;

    // The agents' running channel bridges, by "{agent id}:{plugin}"; made
    // empty with the state, before anything that registers a bridge.
    std::shared_ptr<ChannelBridgeRegistry> channel_bridges = std::make_shared<ChannelBridgeRegistry>();

    // The bound on model calls and tool executions that every run shares.
    std::shared_ptr<agent::concurrency::ConcurrencyController> concurrency;

    // The registry actions' machinery, filled once the agents are up.
    std::shared_ptr<tools::AgentRegistrySlot> agent_registry_slot;
    // What installs reach in the running program, filled once it is all up.
    std::shared_ptr<tools::InstallServicesSlot> install_services_slot;

    // MCP client.
    // The bridge to the MCP servers of the saved integrations (its proxy
    // tools live in `tools`) and the integration service over it and the
    // store; both empty when the step that builds them did not run.
    std::shared_ptr<::orvo::mcp::McpBridge> mcp_bridge;
    std::shared_ptr<::orvo::mcp::IntegrationService> integrations;

    // The background embedding of stored memories (empty without an
    // embedding provider).
    std::shared_ptr<agent::memory::MemoryEmbedder> memory_embedder;

    // The desktop's one user, resolved once at start-up (db::ensure_local_user);
    // the profile, preference, permission and notification routes act as it.
    // Empty when the store could not give it.
    std::string local_user_id;

    // The sending end of the tool event bus (events that may start
    // workflows); empty until the workflow start-up has made the bus.
    std::shared_ptr<tools::ToolEventSender> tool_events;

    // Workflows: the agents' event subscriptions the dispatcher of the bus
    // reads, and the manager every run of a workflow goes through.
    std::shared_ptr<workflow::EventSubscriptionTable> event_subscriptions;
    std::shared_ptr<WorkflowManager> workflows;
};

// A copy for a handler or a task (the same as copying the record).
inline AppState clone_app_state(const AppState& state) { return state; }

}  // namespace orvo::server
