#pragma once
// The agents at start-up: the agent loader over the data directory's two
// agent folders (after clearing what failed installs left behind), the
// `agents` table brought into line with what is on disk (content refreshed,
// new agents created, agents gone from disk switched off; rows are never
// deleted here), and the table of active agents filled with the enabled
// rows. Nothing here stops the start: every step logs and goes on.
#include <filesystem>
#include <memory>
#include <vector>

#include "server/agents/agents_bundle.h"
#include "server/agents/new_agent_dependencies.h"

namespace orvo::agent {
struct ActiveAgents;
class AgentLoader;
}  // namespace orvo::agent
namespace orvo::db {
class Store;
}  // namespace orvo::db
namespace orvo::tools {
class AgentRegistrySlot;
class SkillLoader;
class ToolRegistry;
}  // namespace orvo::tools

namespace orvo::server {

class EventHub;

struct Agents {
    std::shared_ptr<agent::AgentLoader> loader;
    std::shared_ptr<agent::ActiveAgents> active;
    // The agents the sync created (not those it updated) that have a
    // definition, in creation order: their dependencies are installed once
    // the installers are up.
    std::vector<NewAgentDefinition> created;
};

// Fills `active` (a new table when none is given); without a store only the
// loader is made and loaded.
Agents start_agents(std::shared_ptr<db::Store> store, const std::filesystem::path& data_dir,
                    std::shared_ptr<agent::ActiveAgents> active = {});

// What the agents' start-up takes; any handle but the store may be absent.
struct AgentStartParts {
    std::shared_ptr<db::Store> store;
    std::filesystem::path data_dir;
    // Filled when given (else a new table).
    std::shared_ptr<agent::ActiveAgents> active;
    std::shared_ptr<tools::ToolRegistry> tools;
    std::shared_ptr<tools::SkillLoader> skill_loader;
    std::shared_ptr<EventHub> hub;
    // Given the registry actions' machinery over the agents (with a store).
    std::shared_ptr<tools::AgentRegistrySlot> registry_slot;
};

struct StartedAgents {
    AgentsBundle agents;
    // The agents the sync created.
    std::vector<NewAgentDefinition> created;
};

// start_agents, then: the tool registry gets its agent directory, the
// agents' skill needs are checked, and the registry slot is filled.
StartedAgents bring_up_agents(AgentStartParts parts);

}  // namespace orvo::server
