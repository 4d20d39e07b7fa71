#pragma once
// The agent workers at start-up: one table over the server's store, plugin
// store, workflow manager (runs start through its inline entry and end with
// its cancel), the engine's event subscriptions, the tool event bus and the
// channel bridges' registry, notifications and chat runs (ChannelChatService
// in the chat slot); put into the manager's worker slot, then a worker
// started for every active agent. The stop ends every worker's tasks and plugin processes.
#include <memory>
#include <string>

namespace orvo::agent::worker {
class AgentWorkers;
}

namespace orvo::server {

struct AppState;
class WorkflowManager;

// The table, or none without a store or a manager.
std::shared_ptr<agent::worker::AgentWorkers> start_agent_workers(const AppState& state);

// The table in the manager's slot; none before start-up put it there.
std::shared_ptr<agent::worker::AgentWorkers> agent_workers_of(const std::shared_ptr<WorkflowManager>& manager);

// Restarts the agent's worker, so that it reads its bindings again, when
// the agent is loaded for work; otherwise nothing.
void restart_agent_worker_if_active(const AppState& state, const std::string& agent_id);

// Stops every worker (shutdown).
void stop_agent_workers(const AppState& state);

}  // namespace orvo::server
