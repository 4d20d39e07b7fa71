#pragma once
// The built-in tool set and the order in which start-up registers it.
//
// Each tool's own module adds its factory to default_builtin_tool_factories();
// a name without a factory (its tool not written yet, or a factory that
// answers nullptr because its service is missing) is skipped.
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "tools/plugin_tool/plugin_state.h"
#include "tools/agent_tool/code_installer.h"
#include "tools/tool.h"
#include "types/error.h"

namespace orvo::db {
class Store;
}
namespace orvo::browser {
class BrowserExecutor;
}
namespace orvo::comm {
class CommPlugin;
class CommPluginManager;
}
namespace orvo::qapp {
class PluginStore;
}
namespace orvo::sandbox {
class SandboxManager;
}

namespace orvo::tools {

class ToolRegistry;
class MemoryServices;
class SkillLoader;
class OrchestratorSlot;
class AgentRegistrySlot;
class RunRegistrySlot;
class InstallServicesSlot;
class StructuredRunnerSlot;
class SkillReader;
class AdvisorDeliberation;
class AgentTaskRunnerSlot;

struct BuiltinToolEntry {
    std::string_view name;
    bool deferred;
};

// What register_builtin_tools registers, in order: os, web, agent, event,
// skill, execute (deferred), message, work (deferred), publisher (deferred),
// notebook (deferred), plugin, vm (deferred), kinn.
std::span<const BuiltinToolEntry> builtin_tool_set();

// What the server's start-up registers afterwards, in order, each as it
// becomes possible: tool_search, mcp, emit, work (again, plainly: the name
// stays deferred), a2ui. The workflow tool `exit` is not registered at
// start-up.
std::span<const BuiltinToolEntry> startup_completion_tools();

// The services the built-in tools are made from (shared handles the
// server owns; absent ones are null).
struct BuiltinToolInputs {
    std::shared_ptr<ToolRegistry> registry;
    std::shared_ptr<db::Store> store;
    std::shared_ptr<SkillLoader> skill_loader;
    std::shared_ptr<browser::BrowserExecutor> browser_executor;
    std::shared_ptr<comm::CommPlugin> cloud_transport;
    // The cloud transports; the kinn tool uses the active one (or, without a
    // manager, `cloud_transport`).
    std::shared_ptr<comm::CommPluginManager> comm_plugins;
    // The OrvoAI API base URL of the configuration (empty: the built-in one).
    std::string cloud_api_url;
    // The execute tool's view of the installed skills (no execute tool
    // without one) and the process sandbox its scripts run in.
    std::shared_ptr<const SkillReader> skill_reader;
    std::shared_ptr<sandbox::SandboxManager> sandbox;
    // Puts an event (type, data) on the client hub; empty when there is none.
    std::function<void(std::string type, nlohmann::json data)> events;
    // The agent tool's fresh conversation of a session; may be empty.
    std::function<types::Result<std::string>(const std::string& session_id)> new_conversation;
    // The agent tool's memory checks, search and embedding; may be empty.
    std::shared_ptr<const MemoryServices> memory_services;
    // The advisors' deliberation for the `agent` tool; null without a model
    // provider at start-up.
    std::shared_ptr<const AdvisorDeliberation> advisors;
    // Where the `agent` tool finds sub-agent orchestration once start-up
    // has built it (no `agent` tool without a slot).
    std::shared_ptr<OrchestratorSlot> orchestrator_slot;
    // Where it finds the installed-agent machinery once the agents are up.
    std::shared_ptr<AgentRegistrySlot> agent_registry_slot;
    // Where it finds the running runs it may list and cancel.
    std::shared_ptr<RunRegistrySlot> run_registry_slot;
    // The plugin folders the `plugin` tool runs from (no tool without them)
    // and the agents' live channel bridges (empty: not set up).
    std::shared_ptr<qapp::PluginStore> plugin_store;
    plugin::ChannelBridgeLookup channel_bridges;
    // The running program's install services and the `agent` tool's
    // installer over them, both filled once start-up has built them.
    std::shared_ptr<const InstallServicesSlot> install_services;
    std::shared_ptr<CodeInstallerSlot> code_installer_slot;
    // Where the event tool finds the agent runner once it exists.
    std::shared_ptr<AgentTaskRunnerSlot> agent_tasks;
    // Where it finds the structured sub-agent runner (deep research).
    std::shared_ptr<StructuredRunnerSlot> structured_runner_slot;
};

using BuiltinToolFactory = std::function<std::shared_ptr<Tool>(const BuiltinToolInputs&)>;
using BuiltinToolFactories = std::map<std::string, BuiltinToolFactory, std::less<>>;

// The factories of the built-in tools that exist.
BuiltinToolFactories default_builtin_tool_factories();

// Stores the browser executor in the registry, then builds and registers
// the built-in set one tool at a time, in builtin_tool_set() order.
void register_builtin_tools(const BuiltinToolInputs& inputs,
                            const BuiltinToolFactories& factories = default_builtin_tool_factories());

}  // namespace orvo::tools
