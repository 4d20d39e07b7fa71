#pragma once
// The warm-start cache of the loaded skills: `.skill-manifest.json` in the
// installed-skills root. One entry per skill key, with the fingerprint of
// its SKILL.md when the entry was made and every field but the body. It is
// never the truth: anything wrong with it means a full load from disk.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "tools/skills/skill.h"

namespace orvo::tools {

// A loaded skill as the manifest stores it (24 fields).
struct SkillEntry {
    std::uint64_t content_hash = 0;
    std::string name;
    std::string description;
    std::string license;
    std::string compatibility;
    std::string allowed_tools;
    std::map<std::string, core::JsonValue> metadata;
    std::string version;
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
    bool enabled = false;
    std::optional<std::string> degraded;
    std::optional<std::string> source_path;
    std::optional<std::string> base_dir;
};

using SkillMap = std::unordered_map<std::string, Skill>;

struct SkillManifest {
    std::uint32_t version = 1;
    std::map<std::string, SkillEntry> skills;
};

inline constexpr const char* kSkillManifestName = ".skill-manifest.json";

// True for the manifest and the temporary files its writer uses.
bool is_skill_manifest_file(std::string_view file_name);

std::optional<std::uint64_t> skill_file_hash(const std::filesystem::path& path);
std::unordered_map<std::string, std::uint64_t> skill_content_hashes(const SkillMap& skills);
SkillManifest build_skill_manifest(const SkillMap& skills,
                                   const std::unordered_map<std::string, std::uint64_t>& hashes);
// Writes through a temporary file of its own (unique per writer), flushed
// before the rename, so concurrent writers never mix their bytes.
std::expected<void, std::string> write_skill_manifest(const SkillManifest& manifest,
                                                      const std::filesystem::path& path);
std::expected<SkillManifest, std::string> read_skill_manifest(const std::filesystem::path& path);
// Parses manifest text (no file access).
std::expected<SkillManifest, std::string> parse_skill_manifest(std::string_view text);
SkillMap loaded_skills_from_manifest(SkillManifest manifest);

SkillEntry skill_entry_from(const Skill& skill, std::uint64_t content_hash);
Skill skill_from_entry(SkillEntry entry);

// The JSON of one entry (the manifest's form), for tests and tools.
std::string write_skill_entry_json(const SkillEntry& entry);
std::expected<SkillEntry, std::string> read_skill_entry_json(std::string_view text);

}  // namespace orvo::tools
