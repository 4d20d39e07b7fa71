#pragma once
// The agents loaded for work, keyed by agent id. An agent whose id is
// missing here is paused: chat dispatch and mention delegation wake it by
// inserting its entry (built from its agents row) and enabling it.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/rwlock.h"
#include "db/agent_queries.h"
#include "qapp/agent/agent_config.h"

namespace orvo::agent {

struct ActiveAgent {
    std::string id;
    std::string name;  // the display name
    std::string agent_md;
    std::optional<std::string> soul;
    std::optional<std::string> rules;
    // The channel the agent answers on, when one is bound to it.
    std::optional<std::string> channel_id;
    // Why the agent runs degraded (required skills missing), when it does.
    std::optional<std::string> degraded_reason;
    // The definition of the row's frontmatter; none when it is empty or
    // does not read.
    std::optional<qapp::agent::AgentConfig> config;
};

struct ActiveAgents {
    core::RwLock<std::unordered_map<std::string, ActiveAgent>> agents;

    // One mutex per agent id, held across a whole activation, deactivation
    // or removal so that two of them on the same agent never interleave.
    std::shared_ptr<std::mutex> lifecycle_lock(const std::string& agent_id) {
        std::lock_guard lk(locks_mu_);
        auto& m = locks_[agent_id];
        if (!m) m = std::make_shared<std::mutex>();
        return m;
    }

private:
    std::mutex locks_mu_;
    std::map<std::string, std::shared_ptr<std::mutex>> locks_;
};

inline ActiveAgent active_agent_from_row(const db::AgentRow& row) {
    ActiveAgent a{row.id, row.name, row.agent_md, row.soul, row.rules, std::nullopt, std::nullopt};
    // "{}" is what a blank agent is stored with: an agent without a definition.
    if (!row.frontmatter.empty() && row.frontmatter != "{}") {
        if (auto config = qapp::agent::parse_agent_config(row.frontmatter)) a.config = std::move(*config);
    }
    return a;
}

}  // namespace orvo::agent
