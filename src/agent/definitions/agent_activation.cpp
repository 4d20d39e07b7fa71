#include "agent/definitions/agent_activation.h"

#include <memory>
#include <mutex>
#include <utility>

#include "agent/definitions/active_agents.h"
#include "db/agent_queries.h"

namespace orvo::agent {

types::Result<ActivatedAgent> activate_agent(const db::Store& store, ActiveAgents* active, const std::string& id,
                                             ActivationMode mode,
                                             const std::function<void(const ActivatedAgent&)>& announce) {
    std::shared_ptr<std::mutex> lock_holder;
    std::unique_lock<std::mutex> guard;
    if (active) {
        lock_holder = active->lifecycle_lock(id);
        guard = std::unique_lock<std::mutex>(*lock_holder);
        if (mode == ActivationMode::wake) {
            auto table = active->agents.read();
            if (auto it = table->find(id); it != table->end()) return ActivatedAgent{id, it->second.name, false, false};
        }
    }
    auto row = db::get_agent(store, id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(types::CoreError::not_found());
    const db::AgentRow& agent = **row;
    ActivatedAgent done{agent.id, agent.name, agent.is_app && *agent.is_app != 0, false};
    // Without a table of loaded agents nothing tells a paused agent from a
    // running one, so a wake leaves the stored flag as the user set it.
    if (!active && mode == ActivationMode::wake) return done;
    // A restore decided on the row before it held the lock: a deactivation
    // in between wins.
    if (mode == ActivationMode::restore && agent.is_enabled == 0) return done;
    // A row that is on already is left as it is: the start-up restore
    // activates every enabled agent, and must not touch their rows.
    if (agent.is_enabled == 0) {
        if (auto r = db::set_agent_enabled(store, id, true); !r) return std::unexpected(r.error());
    }
    if (active) {
        auto entry = active_agent_from_row(agent);
        auto table = active->agents.write();
        (*table)[agent.id] = std::move(entry);
    }
    done.changed = true;
    if (announce) announce(done);
    return done;
}

}  // namespace orvo::agent
