#pragma once
// What the agents area owns: the loader of the agents defined on disk and
// the table of agents loaded for work, which also holds the per-agent
// lifecycle locks. Both handles are empty until the agents start-up step has
// run; the application state carries one bundle and every entry point that
// touches an agent's lifecycle goes through it (agent/definitions/agent_activation.h).
#include <memory>

namespace orvo::agent {
class AgentLoader;
struct ActiveAgents;
}  // namespace orvo::agent

namespace orvo::server {

struct AgentsBundle {
    std::shared_ptr<agent::AgentLoader> loader;
    std::shared_ptr<agent::ActiveAgents> active;
};

}  // namespace orvo::server
