/*
 * Turns the skill and plugin lists of a run request into stored "user" messages: one for each
 * usable skill, then a single one for all plugins together. Small builders make the text and the
 * metadata of a message, and the storing function expands each item and appends the result to the
 * session. Messages are appended in call order, so this has to run before the sub-agent's own user
 * message is stored. The caller gets no result back; a missing or disabled skill and a failed
 * append show only in the log.
 */
#include "agent/skills/skill_preloads.h"

#include <nlohmann/json.hpp>

#include "agent/run_request.h"
#include "agent/sessions/session_manager.h"
#include "core/log.h"
#include "core/log_result.h"
#include "tools/skills/expand.h"
#include "tools/skills/loader.h"
#include "tools/skills/prompt_sections.h"

namespace orvo::agent {
namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_agent::runner");
    return logger;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    // The comma depends on the text so far: "a" and "b" give "a,b", with none in front.
    for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
    return out;
}

}  // namespace

std::string skill_preload_content(const std::string& name, const std::string& text) {
    return "[Loading skill: " + name + "]\n\n" + text;
}

std::string skill_preload_metadata(const std::string& name) {
    // Built as JSON rather than pasted together, so a quote or backslash in the name is escaped
    // and the metadata still parses.
    return nlohmann::json{{"isMeta", true}, {"skillPreload", name}}.dump();
}

std::string plugin_preload_content(const std::string& block) { return "[Loading plugin context]\n\n" + block; }

void store_skill_preloads(SessionManager& sessions, const std::string& session_id, const RunRequest& request,
                          const tools::SkillLoader* loader, const db::Store* store) {
    if (!loader) return;
    // The agent that runs sees its own learned skills; without one only the
    // shared skills are found.
    const std::optional<std::string> owner =
        request.agent_id.empty() ? std::nullopt : std::optional<std::string>(request.agent_id);
    // Held for the whole function because the calls below take only the raw pointer; the skills
    // and the plugin block thus work from the same plugin set.
    const auto plugins = loader->plugins();
    for (const auto& name : request.preload_skills) {
        auto skill = loader->get(name, owner);
        if (!skill) {
            log().warn("pre-load skill not found", {{"skill", name}});
            continue;
        }
        if (!skill->enabled) {
            log().warn("pre-load skill disabled, skipping", {{"skill", name}});
            continue;
        }
        const std::string text = tools::expand_skill_variables(*skill, plugins.get(), store);
        // Tested before the heading is added, since the finished message would never be empty.
        if (text.empty()) continue;
        core::warn_if_failed(log(), "failed to store the message",
                             sessions.append_message(session_id, "user", skill_preload_content(name, text),
                                                     std::nullopt, std::nullopt, skill_preload_metadata(name)));
        log().info("pre-loaded skill into sub-agent context", {{"skill", name}, {"len", text.size()}});
    }
    if (request.preload_plugins.empty()) return;
    const std::string block = tools::skills_context_block(plugins.get(), request.preload_plugins);
    if (block.empty()) return;
    core::warn_if_failed(log(), "failed to store the message",
                         sessions.append_message(session_id, "user", plugin_preload_content(block), std::nullopt,
                                                 std::nullopt, std::string(plugin_preload_metadata)));
    log().info("pre-loaded plugin context into sub-agent",
               {{"plugins", joined(request.preload_plugins)}, {"len", block.size()}});
}

}  // namespace orvo::agent
