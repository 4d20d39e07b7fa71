#pragma once
// Restarts an agent's worker when the agents watcher reports that the
// agent's folder changed while the program runs, so that the worker starts
// what the agent now binds. Only agents that have a worker (active ones)
// are restarted; changes reported before the workers are attached are
// passed over (the workers then start from what is current).
//
//   auto restarts = start_agent_change_restarts(std::move(changes_rx));
//   restarts->attach(workers);   // once the workers exist
//   restarts->stop();            // nothing is restarted after this
#include <memory>

#include "agent/agent_changes.h"
#include "core/channel.h"

namespace orvo::agent::worker {
class AgentWorkers;
}

namespace orvo::server {

class AgentChangeRestarts {
public:
    virtual ~AgentChangeRestarts() = default;
    virtual void attach(std::weak_ptr<agent::worker::AgentWorkers> workers) = 0;
    // Idempotent.
    virtual void stop() = 0;
};

std::unique_ptr<AgentChangeRestarts> start_agent_change_restarts(core::Receiver<agent::AgentFsEvent> changes);

}  // namespace orvo::server
