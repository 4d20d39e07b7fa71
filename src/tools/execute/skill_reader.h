#pragma once
// What the execute tool needs to know of an installed skill, and the one
// small interface through which it asks: the skill by name (for the calling
// agent), its resource files, and its stored secrets. The skills subsystem
// answers it; tests answer it with a folder of their own.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::tools {

struct SkillSecretDeclaration {
    std::string key;
    std::string label;
    std::string hint;
    bool required = false;
};

struct SkillRecord {
    std::string name;
    std::optional<std::filesystem::path> base_dir;  // the skill's folder
    std::vector<std::string> capabilities;          // "storage", "network", ...
    std::vector<std::string> allowed_domains;       // the text entries of metadata "allowed_domains"
    std::vector<SkillSecretDeclaration> secrets;    // metadata "secrets", in order
    std::vector<std::string> resource_files;        // relative to the skill's folder
};

class SkillReader {
public:
    virtual ~SkillReader() = default;
    // None for an unknown skill, and for one owned by another agent (or by
    // any agent when the caller has none).
    virtual std::optional<SkillRecord> get_skill(std::string_view name,
                                                 std::optional<std::string_view> agent_id) const = 0;
    // The bytes of one resource file, or the reader's error text.
    virtual std::expected<std::string, std::string> read_resource(const SkillRecord& skill,
                                                                  std::string_view relative_path) const = 0;
    // The stored secret in plain text; none when nothing is stored; an
    // error text when it cannot be read or decrypted.
    virtual std::expected<std::optional<std::string>, std::string> secret_value(const SkillRecord& skill,
                                                                                std::string_view key) const = 0;
};

}  // namespace orvo::tools
