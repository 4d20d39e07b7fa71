#pragma once
// Brings the rest of the program in line with the agent folders while it
// runs: for every change the agents watcher reports, the agent's row, its
// app values and workflow bindings, its entry among the active agents, its
// worker, and a client event for the interface.
//
//   Added    the row is created (an agent with no id gets the slug of its
//            name as id; a new row is active) or refreshed (its pricing
//            kept; it goes back to work only when it was active);
//            "agent_installed" {"agentId","name"}. A created row whose
//            definition names dependencies has them installed in a task
//            of its own when the settings hold auto_install_deps = 1
//            (plugins and agents among them wait for the user's approval).
//   Updated  content, name and bindings stored; the active entry refreshed
//            and the worker restarted when the agent is active;
//            "agent_updated" {"agentId","description","name"} with the
//            name and description the row held before.
//   Removed  the row is switched off (never deleted), the worker and the
//            active entry go; "agent_deactivated" {"agentId","name"}.
//
// A change whose AGENT.md and definition the row already holds (the echo of
// a write the program made to the folder and the row together) changes
// nothing and sends nothing; a folder that comes back after its removal is
// told as installed again and stays switched off.
//
// One event is handled completely before the next is read.
//
//   auto r = start_agent_reconciler({store, active, hub, workers}, std::move(changes_rx));
//   r->stop();   // nothing is applied after this
#include <memory>

#include "agent/definitions/agent_changes.h"
#include "core/channel.h"

namespace orvo::agent {
struct ActiveAgents;
}
namespace orvo::agent::worker {
class AgentWorkers;
}
namespace orvo::db {
class Store;
}
namespace orvo::tools {
struct InstallServices;
}

namespace orvo::server {

class EventHub;

struct AgentReconcilerParts {
    std::shared_ptr<db::Store> store;                         // required
    std::shared_ptr<agent::ActiveAgents> active;              // required
    std::shared_ptr<EventHub> hub;                            // none: no client events
    std::shared_ptr<agent::worker::AgentWorkers> workers;     // none: no worker is touched
    std::shared_ptr<const tools::InstallServices> installs;   // none: no dependency is installed
};

class AgentReconciler {
public:
    virtual ~AgentReconciler() = default;
    // Idempotent.
    virtual void stop() = 0;
};

std::unique_ptr<AgentReconciler> start_agent_reconciler(AgentReconcilerParts parts,
                                                        core::Receiver<agent::AgentFsEvent> changes);

}  // namespace orvo::server
