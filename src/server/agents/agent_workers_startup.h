#pragma once
// The agent workers at start-up: one table over the server's store, plugin
// store, workflow manager (runs start through its inline entry and end with
// its cancel), the engine's event subscriptions, the tool event bus and the
// channel bridges' registry, notifications and chat runs (ChannelChatService
// in the chat slot); put into the manager's worker slot, then a worker
// started for every active agent. The stop ends every worker's tasks and plugin processes.
#include <memory>
#include <string>

#include "tools/events.h"

namespace orvo::agent {
struct ActiveAgents;
}
namespace orvo::agent::worker {
class AgentWorkers;
}
namespace orvo::db {
class Store;
}
namespace orvo::qapp {
class PluginStore;
}
namespace orvo::workflow {
class EventSubscriptionTable;
}

namespace orvo::server {

class ChannelBridgeRegistry;
class EventHub;
class RunRegistry;
struct RunStarter;
class WorkflowManager;

// What the workers are made over; each may be missing but the store and the
// manager.
struct AgentWorkerParts {
    std::shared_ptr<db::Store> store;
    std::shared_ptr<qapp::PluginStore> plugin_store;
    std::shared_ptr<WorkflowManager> workflows;
    std::shared_ptr<const RunStarter> runs;  // the channel chats' runs
    std::shared_ptr<RunRegistry> run_registry;
    std::shared_ptr<workflow::EventSubscriptionTable> event_subscriptions;
    std::shared_ptr<tools::ToolEventSender> tool_events;
    std::shared_ptr<ChannelBridgeRegistry> channel_bridges;
    std::shared_ptr<EventHub> hub;
    std::shared_ptr<agent::ActiveAgents> active_agents;
};

// The table, or none without a store or a manager.
std::shared_ptr<agent::worker::AgentWorkers> start_agent_workers(const AgentWorkerParts& parts);

// The table in the manager's slot; none before start-up put it there.
std::shared_ptr<agent::worker::AgentWorkers> agent_workers_of(const std::shared_ptr<WorkflowManager>& manager);

// Stops every worker in the manager's slot (shutdown).
void stop_agent_workers(const std::shared_ptr<WorkflowManager>& manager);

}  // namespace orvo::server
