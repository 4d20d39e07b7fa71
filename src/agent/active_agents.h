#pragma once
// The agents loaded for work, keyed by agent id. An agent whose id is
// missing here is paused: chat dispatch and mention delegation wake it by
// inserting its entry (built from its agents row) and enabling it.
#include <optional>
#include <string>
#include <unordered_map>

#include "core/rwlock.h"
#include "db/agent_queries.h"

namespace orvo::agent {

struct ActiveAgent {
    std::string id;
    std::string name;  // the display name
    std::string agent_md;
    std::optional<std::string> soul;
    std::optional<std::string> rules;
};

struct ActiveAgents {
    core::RwLock<std::unordered_map<std::string, ActiveAgent>> agents;
};

inline ActiveAgent active_agent_from_row(const db::AgentRow& row) {
    return ActiveAgent{row.id, row.name, row.agent_md, row.soul, row.rules};
}

}  // namespace orvo::agent
