#pragma once
// The user skill folders on disk as the skill routes change them: the skill
// file of a folder (switched on or off), renames that never replace what is
// there, and the marketplace id a skill folder may carry.
//
// A user skill is switched off by renaming its SKILL.md to
// SKILL.md.disabled inside its own folder. Earlier versions renamed the
// whole folder to "{name}.disabled", which the loader reads as an ordinary,
// switched-on skill; restore_disabled_folders() turns such folders back into
// the plain folder holding SKILL.md.disabled.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "server/skills/skill_file_text.h"

namespace orvo::core {
class Logger;
}

namespace orvo::server {

// The log of the skill routes' file work.
const core::Logger& skills_log();

// Whether the path is a directory (a link to one counts); false on errors.
bool is_folder(const std::filesystem::path& path);

inline constexpr std::string_view kSkillFileName = "SKILL.md";
inline constexpr std::string_view kDisabledSkillFileName = "SKILL.md.disabled";
inline constexpr std::string_view kDisabledFolderSuffix = ".disabled";

// A folder's skill file: SKILL.md in any letter case (switched on), else
// SKILL.md.disabled in any letter case (switched off).
struct SkillFile {
    std::filesystem::path path;
    bool enabled = true;
};
std::optional<SkillFile> skill_file_of(const std::filesystem::path& folder);

// rename(2) that fails with EEXIST instead of replacing `to`.
std::expected<void, std::error_code> rename_no_replace(const std::filesystem::path& from,
                                                       const std::filesystem::path& to);

// The marketplace id of a skill folder: the trimmed text of `.artifact_id`
// when not empty, else the string "id" of `manifest.json`, looked for in
// the folder and then in each folder directly inside it.
std::optional<std::string> find_artifact_id(const std::filesystem::path& folder);

// Turns every "{name}.disabled" folder of the user root whose plain name is
// free into the folder "{name}" holding SKILL.md.disabled; the names it
// restored, in no particular order. Failures are logged and leave the
// folder as it was.
std::vector<std::string> restore_disabled_folders(const std::filesystem::path& user_root);

}  // namespace orvo::server
