/*
 * Compares what each skill in a map asks for with what the map and the plugin folders hold, and
 * leaves the unmet needs as one text in the skill's `degraded` field. A first pass collects the
 * versions of the whole map, so the second can judge a skill against ones that come later in the
 * iteration. A degraded skill stays in the map; the loader runs this again when it builds or
 * rechecks its map.
 */
#include "tools/skills/dependencies.h"

#include "core/log.h"
#include "core/semver.h"
#include "tools/skills/plugin_view.h"

namespace orvo::tools {
namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_tools::skills::loader");
    return l;
}

}  // namespace

void check_skill_dependencies(SkillMap& skills, const SkillPluginView* plugins) {
    std::unordered_map<std::string, std::string> versions;
    // The map key is used, not the skill's own name: the loader files a learned skill as
    // "agent::name", so a dependency on plain "name" does not match it.
    for (const auto& [key, s] : skills) versions.emplace(key, s.version);
    for (auto& [key, s] : skills) {
        s.degraded.reset();
        std::vector<std::string> problems;
        for (const auto& dep : s.dependencies) {
            if (!versions.contains(dep)) problems.push_back("missing dependency: " + dep);
        }
        for (const auto& req : s.requires_) {
            auto it = versions.find(req.name);
            if (it == versions.end()) {
                problems.push_back("missing required skill: " + req.name);
                continue;
            }
            if (req.version == "*" || req.version.empty()) continue;
            // A requirement that does not parse adds no problem, though the skill it names had to
            // be present to get this far.
            if (!core::requirement_parses(req.version)) continue;
            if (!core::is_semver(it->second)) {
                log().warn("cannot verify version: installed skill has unparseable version",
                           {{"skill", key}, {"required_skill", req.name}, {"installed_version", it->second}});
                continue;
            }
            if (core::version_meets(it->second, req.version) == false)
                problems.push_back("skill " + req.name + " version " + it->second + " does not satisfy " + req.version);
        }
        if (plugins) {
            for (const auto& p : s.plugins) {
                if (p.optional) continue;
                // Either folder is enough; the user's is asked first.
                if (plugins->find_plugin_version_in_dir(plugins->user_plugins_dir(), p.name, p.version)) continue;
                if (plugins->find_plugin_version_in_dir(plugins->plugins_dir(), p.name, p.version)) continue;
                problems.push_back("missing required plugin: " + p.name + " (" + p.version + ")");
            }
        }
        if (problems.empty()) continue;
        std::string joined;
        for (const auto& p : problems) joined += (joined.empty() ? "" : "; ") + p;
        log().warn("skill degraded: unmet dependencies", {{"skill", key}, {"reason", joined}});
        s.degraded = std::move(joined);
    }
}

}  // namespace orvo::tools
