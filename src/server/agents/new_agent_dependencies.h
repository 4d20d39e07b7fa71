#pragma once
// What new agents' definitions depend on (skills, plugins, agents,
// workflows), installed in the background when the user switched automatic
// dependency installs on: for the agents the start-up sync created and for
// an agent added to its folder while the program runs.
//
//   install_new_agent_dependencies(*store, installs, {{"writer", agent_json}});
#include <memory>
#include <string>
#include <vector>

namespace orvo::db {
class Store;
}
namespace orvo::tools {
struct InstallServices;
}

namespace orvo::server {

struct NewAgentDefinition {
    std::string id;
    std::string definition;  // the agent.json text
};

// Starts one detached task that runs the dependency cascade for each
// definition that names dependencies, one after another (each with a fresh
// visited set); nothing when the list is empty, `installs` is none, or the
// settings row does not have automatic installs switched on.
void install_new_agent_dependencies(const db::Store& store, std::shared_ptr<const tools::InstallServices> installs,
                                    std::vector<NewAgentDefinition> agents);

}  // namespace orvo::server
