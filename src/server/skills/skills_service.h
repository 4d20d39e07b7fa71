#pragma once
// The user skills as the skill routes create, read, change, switch and
// remove them. A name from a route is resolved through the loader: the
// folder of the loaded user skill of that name (its folder may be named
// otherwise), else the user folder of the name. Installed and learned skills
// are never changed here. Every change reloads the skills before it returns,
// so a listing made afterwards shows it.
//
//   SkillsService skills(*loader, *store);
//   auto made = skills.create("notes", "Body");   // user/skills/notes/SKILL.md
//   auto on = skills.toggle("notes");             // false: SKILL.md.disabled
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "server/skills/skill_failure.h"

namespace orvo::db {
class Store;
}
namespace orvo::tools {
class SkillLoader;
}

namespace orvo::server {

struct CreatedSkill {
    std::string name;
    std::filesystem::path file;
};

class SkillsService {
public:
    // Both must outlive the service.
    SkillsService(tools::SkillLoader& loader, const db::Store& store) : loader_(&loader), store_(&store) {}

    // Writes the skill file of a user skill, creating its folder: the
    // existing skill file when there is one (a switched-off skill stays
    // off), else SKILL.md.
    SkillResult<CreatedSkill> create(std::string_view name, std::string_view content) const;
    // The whole skill file of a user skill, switched on or off.
    SkillResult<std::string> read(std::string_view name) const;
    // Replaces the skill file's text exactly; nothing happens without content.
    SkillResult<void> update(std::string_view name, const std::optional<std::string>& content) const;
    // Switches a user skill off (SKILL.md becomes SKILL.md.disabled) or on;
    // the state after the change. An old "{name}.disabled" folder is renamed
    // back and switched on.
    SkillResult<bool> toggle(std::string_view name) const;
    // Removes a user skill's folder and forgets the update preferences of
    // its marketplace id.
    SkillResult<void> remove(std::string_view name) const;

    // Restores old "{name}.disabled" folders (skill_folders.h) and reloads
    // when it restored any; how many.
    std::size_t restore_disabled_folders() const;

private:
    struct Place {
        std::filesystem::path folder;
        bool other_source = false;  // the loaded skill of the name is not a user skill
    };
    SkillResult<Place> place_of(std::string_view name) const;

    tools::SkillLoader* loader_;
    const db::Store* store_;
};

}  // namespace orvo::server
