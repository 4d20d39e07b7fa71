/*
 * Finds a skill by its owner's key, then by plain name, and completes the copy outside the table's
 * lock.
 */
#include "agent/skills/skill_lookup.h"

namespace orvo::agent {

std::optional<SkillRecord> load_skill_content(const SkillTableReader* table, std::string_view name,
                                              const std::optional<std::string>& owner) {
    if (!table) return std::nullopt;
    std::vector<std::string> keys;
    if (owner) keys.push_back(*owner + "::" + std::string(name));
    keys.emplace_back(name);
    std::optional<SkillRecord> found = table->copy_first_entry(keys);
    if (!found) return std::nullopt;
    // The plain name can also hit an owned entry, so ownership is checked whichever key matched.
    if (found->owner_agent_id && (!owner || *owner != *found->owner_agent_id)) return std::nullopt;
    if (found->instructions.empty()) table->read_skill_markdown(*found);
    return found;
}

}  // namespace orvo::agent
