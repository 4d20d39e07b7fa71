#pragma once
// Whether each active agent has the skills its definition declares. An
// agent missing any is marked degraded, in memory only, with the reason
// "missing skills: a, b" (the references as declared, in order); one whose
// skills are all present again has the mark cleared. Agents that declare no
// skills are left as they are.
//
//   agent::check_agent_skill_dependencies(*state.agents.active, *state.skill_loader);
#include <set>
#include <string>
#include <string_view>

namespace orvo::tools {
class SkillLoader;
}

namespace orvo::agent {

struct ActiveAgents;

// The skill name a declared reference is looked up by: an install code
// ("SKIL-…") and a plain name as they are; "@org/kind/name[@version]" by its
// last segment (the whole reference when that is empty).
std::string skill_lookup_name(std::string_view reference);

// One pass against the given usable skill names.
void check_agent_skill_dependencies(ActiveAgents& agents, const std::set<std::string>& usable_skills);
// The same against the loader's published skills that are not themselves
// degraded.
void check_agent_skill_dependencies(ActiveAgents& agents, const tools::SkillLoader& skills);

}  // namespace orvo::agent
