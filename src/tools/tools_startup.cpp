/*
 * Brings up the tool registry in two calls, with room between them for the services the tools
 * need. The first makes the registry with its origin policy, its safeguard and its slots; the
 * second completes the inputs and registers the built-in tools. The slots are shared pointers, so
 * whoever fills one later is seen by the tools that hold it.
 */
#include "tools/tools_startup.h"

#include "comm/comm_plugin_manager.h"
#include "tools/agent_tool/agent_registry.h"
#include "tools/agent_tool/run_registry_access.h"
#include "tools/agent_tool/structured_runner_slot.h"
#include "tools/agent_tool/subagent_orchestrator.h"
#include "tools/event_tool/event_tool.h"
#include "tools/install/install_services_slot.h"
#include "tools/os/safeguard.h"
#include "tools/registry.h"
#include "tools/skills/execute_reader.h"
#include "tools/tool_policy.h"

namespace orvo::tools {

StartedToolRegistry start_tool_registry(std::shared_ptr<const ToolPolicy> policy) {
    StartedToolRegistry made;
    made.registry = ToolRegistry::create(make_origin_policy(std::move(policy)));
    made.registry->set_safeguard(os::make_tool_safeguard());
    made.orchestrator_slot = std::make_shared<OrchestratorSlot>();
    made.agent_registry_slot = std::make_shared<AgentRegistrySlot>();
    made.run_registry_slot = std::make_shared<RunRegistrySlot>();
    made.install_services_slot = std::make_shared<InstallServicesSlot>();
    made.code_installer_slot = std::make_shared<CodeInstallerSlot>();
    return made;
}

StartedTools start_tools(BuiltinToolInputs inputs, const BuiltinToolFactories& factories) {
    const auto registry = inputs.registry;
    // Without a registry the inputs go back as they came, so members of the answer may be null.
    if (!registry) return {inputs.comm_plugins, inputs.agent_tasks, inputs.structured_runner_slot};
    if (inputs.store) registry->set_store(inputs.store);
    inputs.browser_executor = registry->browser_executor();
    // The gaps in `inputs` must be filled before register_builtin_tools, which is handed this same
    // object. The caller's copy stays unchanged, so the returned pointers are its way to the new
    // ones.
    if (!inputs.comm_plugins) inputs.comm_plugins = std::make_shared<comm::CommPluginManager>();
    if (!inputs.agent_tasks) inputs.agent_tasks = std::make_shared<AgentTaskRunnerSlot>();
    inputs.skill_reader = make_loader_skill_reader(inputs.skill_loader, inputs.store);
    if (!inputs.structured_runner_slot) inputs.structured_runner_slot = std::make_shared<StructuredRunnerSlot>();
    if (inputs.plugin_store) registry->set_plugin_store(inputs.plugin_store);
    register_builtin_tools(inputs, factories);
    return {inputs.comm_plugins, inputs.agent_tasks, inputs.structured_runner_slot};
}

}  // namespace orvo::tools
