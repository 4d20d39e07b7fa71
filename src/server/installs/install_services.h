#pragma once
// The install services of the running program: the installers' view of
// the agents (reload, stop, bindings, activation, sign-in needs, app
// values), of the MCP connections and of the account link, made once every
// one of them is up, and their start, which hands them to the installers.
#include <memory>
#include <vector>

#include "server/agents/new_agent_dependencies.h"
#include "server/cloud_account/cloud_link.h"
#include "tools/agent_tool/code_installer.h"
#include "tools/install/code_installer.h"

namespace orvo::agent {
class AgentLoader;
}
namespace orvo::agent::worker {
class AgentWorkers;
}
namespace orvo::mcp {
class IntegrationService;
}
namespace orvo::qapp {
class HookRegistry;
}
namespace orvo::tools {
class AgentRegistrySlot;
class InstallServicesSlot;
class ToolRegistry;
}  // namespace orvo::tools
namespace orvo::workflow {
class EventSubscriptionTable;
}

namespace orvo::server {

// What the running install services are made of.
struct RunningInstallParts {
    // The services without the running program's hooks: the store, the
    // cloud address, the skills, the plugins and the events.
    tools::InstallServices base;
    std::shared_ptr<agent::AgentLoader> agent_loader;                            // may be null
    std::shared_ptr<tools::AgentRegistrySlot> agent_registry;                    // may be null
    std::shared_ptr<workflow::EventSubscriptionTable> subscriptions;             // may be null
    std::shared_ptr<tools::ToolRegistry> tools;                                  // may be null
    std::shared_ptr<qapp::HookRegistry> hooks;                                   // may be null
    std::shared_ptr<mcp::IntegrationService> integrations;                       // may be null
    std::shared_ptr<agent::worker::AgentWorkers> workers;                        // may be null
    std::shared_ptr<tools::ToolEventSender> tool_events;                         // may be null
    std::shared_ptr<core::RwLock<std::optional<std::string>>> personal_kinn_id;  // may be null
    CloudLink link;  // a connect code typed in the chat goes this way
};

// The base services with the running program's hooks (agents, plugins,
// connections, the account link) filled in; the base alone without a store.
tools::InstallServices running_install_services(RunningInstallParts parts);

// Installs reach the agents, connections and account link from here on
// (nothing without a slot):
// the running services go into `slot`, the tools' installer over the same
// services into `installer` (when given), and the agents the start-up sync
// created get their dependencies as an agent added while running does.
void start_install_services(RunningInstallParts parts, const std::shared_ptr<tools::InstallServicesSlot>& slot,
                            tools::CodeInstallerSlot* installer, std::vector<NewAgentDefinition> created);

}  // namespace orvo::server
