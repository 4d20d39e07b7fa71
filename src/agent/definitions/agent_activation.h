#pragma once
// The one activation of an agent: its enabled flag stored, then its entry
// in the table of loaded agents, both under the agent's lifecycle lock so
// that an activation never interleaves with a deactivation or a removal of
// the same agent. The activation route, chat dispatch (a paused agent woken
// for its chat) and mention delegation (a mentioned agent woken) all call it;
// the announcement to the clients stays with each caller, which passes it in
// so that it goes out under the same lock, in the order of the lifecycle.
#include <functional>
#include <string>

#include "types/error.h"

namespace orvo::db {
class Store;
}

namespace orvo::agent {

struct ActiveAgents;

enum class ActivationMode {
    // The route: the entry is rebuilt from the row even when it is loaded.
    refresh,
    // A wake: a loaded agent is left as it is.
    wake,
    // The start-up restore and the folder reconciler: as `refresh`, but a
    // row the user switched off by the time the lock is held stays off.
    restore,
};

struct ActivatedAgent {
    std::string id;
    std::string name;
    bool is_app = false;
    // False when nothing changed: the agent was loaded already (a wake),
    // there is no table of loaded agents to tell a paused agent apart, or
    // its row was off (a restore).
    bool changed = false;
};

// `active` is the table of loaded agents (none in a build without it).
// NotFound when the agent has no row; the store's error when its row cannot
// be read or its flag not written (nothing is loaded then).
// `announce` runs under the lock once the agent is loaded (not when nothing changed).
types::Result<ActivatedAgent> activate_agent(const db::Store& store, ActiveAgents* active, const std::string& id,
                                             ActivationMode mode,
                                             const std::function<void(const ActivatedAgent&)>& announce = {});

}  // namespace orvo::agent
