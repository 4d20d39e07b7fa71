#pragma once
// Who relies on a plugin: the shared skills (those of no agent) that
// declare it as a dependency without lying inside the plugin's own folder,
// and the agents whose definition requires it or whose watch trigger runs
// its command.
#include <string>
#include <string_view>
#include <vector>

namespace orvo::agent {
class AgentLoader;
}
namespace orvo::tools {
class SkillLoader;
}

namespace orvo::server {

struct PluginDependent {
    std::string name;
    std::string description;
};

struct PluginDependents {
    std::vector<PluginDependent> skills;  // higher priority first, then by name
    std::vector<PluginDependent> agents;  // in the agent registry's order
};

// A required plugin names `slug` when it equals it, an "@range" after the
// name left aside.
bool names_plugin(std::string_view required, std::string_view slug);

// Either loader may be missing; its list is then empty.
PluginDependents find_plugin_dependents(const tools::SkillLoader* skills, const agent::AgentLoader* agents,
                                        std::string_view slug);

}  // namespace orvo::server
