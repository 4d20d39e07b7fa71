#include "server/plugins/plugin_dependents.h"

#include <algorithm>
#include <variant>

#include "agent/definitions/agent_loader.h"
#include "core/utf8.h"
#include "tools/skills/loader.h"

namespace orvo::server {

namespace {

bool skill_depends_on(const tools::Skill& skill, std::string_view slug, std::string_view folder_marker) {
    if (skill.owner_agent_id) return false;
    const bool named = std::ranges::any_of(skill.plugins, [&](const auto& d) { return d.name == slug; });
    if (!named) return false;
    return !skill.source_path || core::to_utf8_lossy(skill.source_path->string()).find(folder_marker) == std::string::npos;
}

bool agent_depends_on(const qapp::agent::AgentConfig& config, std::string_view slug) {
    if (std::ranges::any_of(config.requires_.plugins, [&](const std::string& p) { return names_plugin(p, slug); })) {
        return true;
    }
    return std::ranges::any_of(config.workflows, [&](const auto& binding) {
        const auto* watch = std::get_if<qapp::agent::WatchTrigger>(&binding.second.trigger);
        return watch && watch->plugin == slug;
    });
}

}  // namespace

bool names_plugin(std::string_view required, std::string_view slug) {
    return required.substr(0, required.find('@')) == slug;
}

PluginDependents find_plugin_dependents(const tools::SkillLoader* skills, const agent::AgentLoader* agents,
                                        std::string_view slug) {
    PluginDependents out;
    if (skills) {
        const std::string marker = "/plugins/" + std::string(slug) + "/";
        auto snapshot = skills->snapshot();
        std::vector<const tools::Skill*> found;
        for (const auto& [key, skill] : *snapshot) {
            if (skill_depends_on(skill, slug, marker)) found.push_back(&skill);
        }
        std::ranges::sort(found, [](const tools::Skill* a, const tools::Skill* b) {
            if (a->priority != b->priority) return a->priority > b->priority;
            return a->name < b->name;
        });
        for (const auto* s : found) out.skills.push_back({s->name, s->description});
    }
    if (agents) {
        for (const auto& a : agents->list_loaded_agents()) {
            if (a.agent_config && agent_depends_on(*a.agent_config, slug)) {
                out.agents.push_back({a.def.name, a.def.description});
            }
        }
    }
    return out;
}

}  // namespace orvo::server
