/*
 * Compares the skills each active agent's config declares with a set of usable skill names, and
 * sets or clears the agent's degraded reason to match. The loader overload collects that set from
 * the published snapshot, then calls the overload that walks the agents' table, where each
 * reference is first reduced to its lookup name.
 */
#include "agent/definitions/skill_dependencies.h"

#include "agent/definitions/active_agents.h"
#include "core/log.h"
#include "tools/skills/loader.h"

namespace orvo::agent {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_tools::agent_tool");
    return l;
}

}  // namespace

std::string skill_lookup_name(std::string_view reference) {
    if (!reference.starts_with('@')) return std::string(reference);
    std::string_view rest = reference.substr(1);
    rest = rest.substr(0, rest.find('@'));
    const auto slash = rest.rfind('/');
    std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    if (last.empty()) return std::string(reference);
    return std::string(last);
}

void check_agent_skill_dependencies(ActiveAgents& agents, const std::set<std::string>& usable_skills) {
    auto table = agents.agents.write();
    for (auto& [id, agent] : *table) {
        if (!agent.config || agent.config->skills.empty()) continue;
        std::string missing;
        for (const auto& reference : agent.config->skills) {
            if (usable_skills.contains(skill_lookup_name(reference))) continue;
            if (!missing.empty()) missing += ", ";
            // The reference as declared is reported, not its lookup name, so the reason matches
            // what the definition says.
            missing += reference;
        }
        if (!missing.empty()) {
            std::string reason = "missing skills: " + missing;
            // Logged before the move below, which leaves `reason` with no dependable content.
            log().warn("agent degraded: unmet skill dependencies",
                       {{"agent", agent.name}, {"agent_id", id}, {"reason", reason}});
            agent.degraded_reason = std::move(reason);
        } else if (agent.degraded_reason) {
            log().info("agent restored: all skill dependencies now met", {{"agent", agent.name}, {"agent_id", id}});
            agent.degraded_reason.reset();
        }
    }
}

void check_agent_skill_dependencies(ActiveAgents& agents, const tools::SkillLoader& skills) {
    // With no published snapshot this set stays empty, and every agent that declares skills is
    // marked degraded.
    std::set<std::string> usable;
    // The published skills are read first and let go before the agents'
    // table is taken: the two are never held together.
    if (auto published = skills.snapshot()) {
        for (const auto& [name, skill] : *published)
            if (!skill.degraded) usable.insert(skill.name);
    }
    check_agent_skill_dependencies(agents, usable);
}

}  // namespace orvo::agent
