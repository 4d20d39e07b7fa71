#pragma once
// The one "restart if active" of the agents area: a worker is restarted
// (so that it reads the agent's bindings again) only for an agent loaded
// for work, whatever changed them — a binding route, a channel route, the
// workflow manager's save, a reload.
#include <memory>
#include <string>

namespace orvo::agent {
struct ActiveAgents;
}
namespace orvo::agent::worker {
class AgentWorkers;
}

namespace orvo::server {

// Whether the agent is in the table of loaded agents; the table is held for
// the look-up only.
bool agent_is_active(const std::shared_ptr<agent::ActiveAgents>& active, const std::string& agent_id);

// Restarts the agent's worker when the agent is active; nothing otherwise
// (or without a worker table).
void restart_worker_if_active(const std::shared_ptr<agent::ActiveAgents>& active, agent::worker::AgentWorkers* workers,
                              const std::string& agent_id);

}  // namespace orvo::server
