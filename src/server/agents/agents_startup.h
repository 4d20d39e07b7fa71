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

#include "server/agents/new_agent_dependencies.h"

namespace orvo::agent {
struct ActiveAgents;
class AgentLoader;
}  // namespace orvo::agent
namespace orvo::db {
class Store;
}  // namespace orvo::db

namespace orvo::server {

struct AppState;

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

// The same over the state: sets `state.agents.loader` and `state.agents.active`
// (filling the table it holds, if any), gives the tool registry its agent
// slot, and checks the agents' skill needs; the agents the sync created.
std::vector<NewAgentDefinition> bring_up_agents(AppState& state, const std::filesystem::path& data_dir);

}  // namespace orvo::server
