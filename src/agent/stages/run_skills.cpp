// The skills a run's static prompt carries besides the catalog: the skill
// the caller forces for the whole run, and the skills block of the plugins
// the agent's definition depends on (for its scope too). Both read the
// process's skills loader; without one neither exists.
#include "agent/definitions/agent_sections.h"
#include "agent/stages/run_skills.h"
#include "tools/skills/expand.h"
#include "tools/skills/loader.h"
#include "tools/skills/prompt_sections.h"

namespace orvo::agent::stages {

void load_run_skills(RunCore& st, const RunContextState& context, const RunInput& in) {
    const auto& loader = in.services.skill_loader;
    if (!loader) return;
    const RunRequest& req = in.request;
    const auto plugins = loader->plugins();
    if (!req.force_skill.empty()) {
        const std::optional<std::string> owner =
            req.agent_id.empty() ? std::nullopt : std::optional<std::string>(req.agent_id);
        auto skill = loader->get(req.force_skill, owner);
        if (skill && skill->enabled) {
            log().info("force-activated skill", {{"skill", req.force_skill}});
            st.prompt.forced_skill = tools::expand_skill_variables(*skill, plugins.get(), in.services.store.get());
        } else {
            log().warn("forced skill not found or disabled", {{"force_skill", req.force_skill}});
        }
    }
    if (context.agent_config) {
        const auto required = agent_plugin_dependencies(*context.agent_config, req.scope);
        st.prompt.dependency_skills = tools::skills_context_block(plugins.get(), required);
    }
}

}  // namespace orvo::agent::stages
