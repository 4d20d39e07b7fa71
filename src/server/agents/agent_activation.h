#pragma once
// Switching an agent on, for every entry point (the activation route, the
// agent tools and the marketplace's installs, the agent-folder reconciler,
// the start-up restore): its flag stored and its entry loaded for work
// (agent/definitions/agent_activation.h), then, under the agent's lifecycle
// lock, what follows it on this machine: its worker (re)started, its
// connected accounts told again to the workflows, an app's sidecar, its
// Kinn presence and the clients' "agent_activated". An entry point without
// one of these parts (the start-up restore runs before any exists) leaves
// that part out; the rest is the same for all.
//
//   AgentActivation({.store = store, .active = active, .hub = hub}).activate(id);
#include <memory>
#include <string>

#include "agent/definitions/agent_activation.h"
#include "server/agents/kinn_presence.h"
#include "tools/events.h"
#include "types/error.h"

namespace orvo::db {
class Store;
}

namespace orvo::agent {
struct ActiveAgents;
namespace worker {
class AgentWorkers;
}
}  // namespace orvo::agent

namespace orvo::server {

namespace apps {
class AppLifecycle;
}

class EventHub;

struct AgentActivationParts {
    std::shared_ptr<db::Store> store;                      // required
    std::shared_ptr<agent::ActiveAgents> active;           // none: no table of loaded agents
    std::shared_ptr<EventHub> hub;                         // none: no client hears it
    std::shared_ptr<agent::worker::AgentWorkers> workers;  // none: no worker starts
    std::shared_ptr<apps::AppLifecycle> apps;              // none: no app sidecar follows
    KinnPresence kinn;                                     // no store: the Kinn is left alone
    std::shared_ptr<tools::ToolEventSender> tool_events;   // none: no "account.connected"
};

class AgentActivation {
public:
    explicit AgentActivation(AgentActivationParts parts) : parts_(std::move(parts)) {}

    // The agent's entry is rebuilt from its row even when it is loaded.
    // NotFound without a row; the store's error when the row cannot be read
    // or the flag not written (nothing follows then). With `restore`, a row
    // that is off leaves everything as it is (nothing follows either).
    types::Result<agent::ActivatedAgent> activate(const std::string& id,
                                                  agent::ActivationMode mode = agent::ActivationMode::refresh) const;

private:
    AgentActivationParts parts_;
};

}  // namespace orvo::server
