#pragma once
// A skill: its SKILL.md file (YAML front matter, then a Markdown body of
// instructions), the record it parses into, and the checks on it.
//
//   auto skill = parse_skill_front_matter(bytes);   // the loader's parse
//   if (!skill) log.warn("failed to parse SKILL.md", {{"error", skill.error()}});
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.h"
#include "qapp/plugins/plugin_dependency.h"

namespace orvo::tools {

enum class SkillSource { installed, user, learned };

const char* skill_source_text(SkillSource s);
std::optional<SkillSource> skill_source_from_text(std::string_view text);

struct SkillRequirement {
    std::string name;
    std::string version = "*";
    bool operator==(const SkillRequirement&) const = default;
};

// A plugin that a skill needs: the plugin manifest's dependency record.
using qapp::PluginDependency;

struct Skill {
    // The nineteen front-matter fields, in declaration order.
    std::string name;
    std::string description;
    std::string license;
    std::string compatibility;
    std::string allowed_tools;
    std::map<std::string, core::JsonValue> metadata;
    std::string version = "1.0.0";
    std::string author;
    std::vector<std::string> dependencies;
    std::vector<std::string> tags;
    std::vector<std::string> platform;
    std::vector<std::string> triggers;
    std::vector<std::string> capabilities;
    std::int32_t priority = 0;
    std::int32_t max_turns = 0;
    std::vector<PluginDependency> plugins;
    std::vector<SkillRequirement> requires_;
    SkillSource source = SkillSource::user;
    std::optional<std::string> owner_agent_id;
    // The instructions; filled only when asked for.
    std::string content;
    // Set by the loader.
    bool enabled = false;
    std::optional<std::string> degraded;
    std::optional<std::filesystem::path> source_path;
    std::optional<std::filesystem::path> base_dir;

    bool has_secrets() const { return metadata.contains("secrets"); }
};

// The front matter and the body of a front-matter file, or the error text.
std::expected<std::pair<std::string, std::string>, std::string> split_front_matter(std::string_view bytes);

// The loader's parse: the body is not kept.
std::expected<Skill, std::string> parse_skill_front_matter(std::string_view bytes);
// The installers' parse: the body is kept in `content`.
std::expected<Skill, std::string> parse_skill_yaml_for_install(std::string_view bytes);

// The checks on name, description and compatibility (lengths in bytes).
std::expected<void, std::string> validate_skill(const Skill& skill);

// XXH3-64 of the file's bytes as 16 lower-case hex digits; "" when the file
// cannot be read.
std::string skill_content_hash(const std::filesystem::path& path);

// The platform this build runs on ("linux"), and whether a skill's platform
// list admits it (an empty list admits every platform).
std::string_view skill_platform();
bool skill_fits_platform(const std::vector<std::string>& platforms);

}  // namespace orvo::tools
