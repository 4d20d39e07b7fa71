#pragma once
// The one activation of an agent: its enabled flag stored, then its entry
// in the table of loaded agents, both under the agent's lifecycle lock so
// that an activation never interleaves with a deactivation or a removal of
// the same agent. The activation route, chat dispatch (a paused agent woken
// for its chat) and mention delegation (a mentioned agent woken) all call it;
// the announcement to the clients stays with each caller.
#include <string>

#include "types/error.h"

namespace orvo::db {
class Store;
}

namespace orvo::server {

struct AgentsBundle;

enum class ActivationMode {
    // The route: the entry is rebuilt from the row even when it is loaded.
    refresh,
    // A wake: a loaded agent is left as it is.
    wake,
};

struct ActivatedAgent {
    std::string id;
    std::string name;
    bool is_app = false;
    // False when nothing changed: the agent was loaded already (a wake), or
    // there is no table of loaded agents to tell a paused agent apart.
    bool changed = false;
};

// NotFound when the agent has no row; the store's error when its row cannot
// be read or its flag not written (nothing is loaded then).
types::Result<ActivatedAgent> activate_agent(const db::Store& store, const AgentsBundle& agents, const std::string& id,
                                             ActivationMode mode);

}  // namespace orvo::server
