#pragma once
// A skill's resource files and declared secrets.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tools/execute/skill_reader.h"
#include "tools/skills/skill.h"

namespace orvo::db {
class Store;
}

namespace orvo::tools {

// Resource reads stop at this size ("file too large").
inline constexpr std::size_t kMaxSkillResourceBytes = 1024 * 1024;

// The declarations of metadata "secrets", in order; malformed items skipped.
std::vector<SkillSecretDeclaration> skill_secret_declarations(const Skill& skill);

// Paths relative to the skill folder, each folder once (links followed).
std::vector<std::string> list_skill_resources(const Skill& skill);

// The bytes of one resource. Refused: "..", absolute paths and anything
// that resolves (through links) outside the skill folder.
std::expected<std::string, std::string> read_skill_resource(const Skill& skill, std::string_view relative_path);

// The skill's stored secrets, decrypted, by key.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> skill_secret_values(
    const db::Store& store, std::string_view skill_name);

}  // namespace orvo::tools
