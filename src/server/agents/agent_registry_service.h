#pragma once
// The installed-agent machinery the `agent` tool's registry actions work
// on: the agent loader, the agents rows and the table of agents loaded for
// work. Activation is the agents area's one activation (agent/definitions/agent_activation.h):
// the row enabled and the entry rebuilt from it under the agent's lifecycle
// lock, announced as "agent_activated". No worker is started here.
//
//   slot->set(std::make_shared<AgentRegistryService>(AgentRegistryParts{store, state.agents, hub}));
#include <filesystem>
#include <memory>

#include "server/agents/agents_bundle.h"
#include "tools/agent_tool/agent_registry.h"

namespace orvo::db {
class Store;
}

namespace orvo::server {

class AgentActivation;

class EventHub;

struct AgentRegistryParts {
    std::shared_ptr<db::Store> store;
    AgentsBundle agents;
    std::shared_ptr<EventHub> hub;  // none: nobody hears the activation
};

class AgentRegistryService final : public tools::AgentRegistry {
public:
    explicit AgentRegistryService(AgentRegistryParts parts) : parts_(std::move(parts)) {}

    std::vector<tools::RegistryAgent> loaded_agents() const override;
    std::optional<tools::RegistryAgent> loaded_agent(std::string_view key) const override;
    std::vector<tools::LoadedAgentView> active_agents() const override;
    types::Result<std::string> activate(const tools::RegistryAgent& agent) override;
    std::expected<std::string, std::string> create(const tools::NewRegistryAgent& agent) override;
    std::expected<std::optional<tools::DeletedRegistryAgent>, tools::RegistryRemoveError> remove(
        std::string_view name) override;
    std::expected<tools::UpdatedRegistryAgent, std::string> update(const tools::RegistryUpdate& update) override;
    std::expected<std::vector<std::string>, std::string> repair(const std::optional<std::string>& name) override;
    std::optional<std::string> deactivate(std::string_view lower) override;
    std::vector<std::string> deactivate_all() override;
    tools::AgentFolderView folder_of(const db::AgentRow& row) const override;
    void reregister_automations(std::string_view id,
                             const std::map<std::string, qapp::agent::WorkflowBinding>& workflows) override;
    bool refresh_loaded(std::string_view id, const std::string& name, const std::string& agent_md,
                        const std::string& definition) override;

private:
    // The one activation, over what this service has (no workers: the
    // installer restarts an installed agent's worker itself).
    AgentActivation activation() const;
    std::optional<std::string> unload(const std::string& id);
    // The row's recorded folder, else its loader entry's; empty when neither.
    std::filesystem::path own_folder(const db::AgentRow& row) const;
    bool inside(const std::filesystem::path& root, const std::filesystem::path& folder) const;
    AgentRegistryParts parts_;
};

}  // namespace orvo::server
