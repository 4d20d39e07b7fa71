#pragma once
// The tools at start-up: the registry with its safeguard and the empty
// slots through which its tools reach services built after them, then the
// built-in set registered into it.
//
//   auto made = tools::start_tool_registry(policy);
//   ...                                   // the tools' services start
//   auto started = tools::start_tools(inputs, tools::default_builtin_tool_factories());
#include <memory>

#include "tools/builtin_tools.h"

namespace orvo::tools {

struct ToolPolicy;

// What start_tool_registry makes: the registry and the slots the `agent`
// tool and the installs fill once start-up has built what they hold.
struct StartedToolRegistry {
    std::shared_ptr<ToolRegistry> registry;
    std::shared_ptr<OrchestratorSlot> orchestrator_slot;
    std::shared_ptr<AgentRegistrySlot> agent_registry_slot;
    std::shared_ptr<RunRegistrySlot> run_registry_slot;
    std::shared_ptr<InstallServicesSlot> install_services_slot;
    std::shared_ptr<CodeInstallerSlot> code_installer_slot;
};

// The registry under the origin rules of `policy`, guarded by the command
// safeguard, and five empty slots.
StartedToolRegistry start_tool_registry(std::shared_ptr<const ToolPolicy> policy);

// What start_tools made where its inputs had none, for whoever fills or
// clears them later.
struct StartedTools {
    std::shared_ptr<comm::CommPluginManager> comm_plugins;
    std::shared_ptr<AgentTaskRunnerSlot> agent_tasks;
    std::shared_ptr<StructuredRunnerSlot> structured_runner_slot;
};

// Registers the built-in set of `factories` into `inputs.registry` (nothing
// happens without one). The registry is handed the store and the plugin
// store; the browser executor is the registry's, the execute tool's view of
// the skills is made from the loader and the store. A missing transport
// manager (the transports are registered later; the kinn tool asks for the
// active one at each call), agent task slot or structured runner slot is
// made empty here.
StartedTools start_tools(BuiltinToolInputs inputs, const BuiltinToolFactories& factories);

}  // namespace orvo::tools
