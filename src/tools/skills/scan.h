#pragma once
// Finding skill folders in one root and reading their SKILL.md files.
//
// Installed, plugin and app roots are searched at any depth, stopping at a
// folder that holds SKILL.md; user and learned roots hold skill folders one
// level down, where "SKILL.md.disabled" marks a switched-off skill. Folders
// are read in name order, parsed in parallel, results in folder order.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "tools/skills/manifest.h"
#include "tools/skills/skill.h"
#include "tools/skills/workers.h"

namespace orvo::tools {

// The folder's definition file ("SKILL.md" in any ASCII case; the exact
// spelling wins over others).
std::optional<std::filesystem::path> find_skill_file(const std::filesystem::path& folder);
std::optional<std::filesystem::path> skill_file_in(const std::filesystem::path& folder, std::string_view name);
// The folders below `root` that hold a SKILL.md, depth first in name order,
// not searched further below one; links followed once each.
std::vector<std::filesystem::path> find_marker_dirs(const std::filesystem::path& root);

std::vector<Skill> load_skills_dir(const std::filesystem::path& root);
// One root of a full scan: searched at any depth (installed, plugin) or
// holding skill folders one level down (user, learned).
struct SkillScanRoot {
    enum class Layout { any_depth, one_level };
    std::filesystem::path dir;
    Layout layout = Layout::any_depth;
    SkillSource source = SkillSource::installed;
};
// A skill read by a scan and the fingerprint of the bytes it was read from.
struct ScannedSkill {
    Skill skill;
    std::uint64_t content_hash = 0;
};
// Walks the roots in parallel and reads all their folders in one parallel
// pass; one list per root, each in folder order. Log lines come out in root
// then folder order, as a serial scan writes them.
std::vector<std::vector<ScannedSkill>> scan_skill_roots(const std::vector<SkillScanRoot>& roots);
// One one-level root per agent folder of the learned root, in name order
// (the folder's name is the owning agent).
std::vector<SkillScanRoot> learned_scan_roots(const std::filesystem::path& learned_root);

// The instructions of a skill read from its file. The built-in text is the
// fallback only for a skill that has no file of its own.
void read_skill_markdown(Skill& skill, const std::optional<std::string>& builtin_text);

// "agent::name" for a learned skill, the name otherwise.
std::string skill_key(const Skill& skill);

}  // namespace orvo::tools
