/*
 * Restarts an agent's worker only while the agent is in the active table; a missing table counts
 * as not active. The table's read lock is released before the restart is called.
 */
#include "server/agents/worker_restart.h"

#include "agent/agent_worker/agent_workers.h"
#include "agent/definitions/active_agents.h"

namespace orvo::server {

bool agent_is_active(const std::shared_ptr<agent::ActiveAgents>& active, const std::string& agent_id) {
    if (!active) return false;
    auto agents = active->agents.read();
    return agents->contains(agent_id);
}

void restart_worker_if_active(const std::shared_ptr<agent::ActiveAgents>& active, agent::worker::AgentWorkers* workers,
                              const std::string& agent_id) {
    if (workers && agent_is_active(active, agent_id)) workers->restart(agent_id);
}

}  // namespace orvo::server
