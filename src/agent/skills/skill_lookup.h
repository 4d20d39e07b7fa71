#pragma once
// A skill's record for a run, by name and the owner asking: an owner's own
// skill (listed as "{owner}::{name}") before the shared one of that name; a
// skill that belongs to an owner is given to that owner only. The record is
// a copy with its instruction text filled in.
//
// The skills loader keeps the table; the look-up is written against its
// read operations so that a run without a loader simply finds nothing.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::agent {

// The fields of a skill entry the look-up reads; the loader's entry holds
// more, which a copy carries along unchanged.
struct SkillRecord {
    std::string name;
    std::optional<std::string> owner_agent_id;
    std::string source_path;   // the skill's SKILL.md, empty for a built-in skill
    std::string instructions;  // empty until read

    bool operator==(const SkillRecord&) const = default;
};

class SkillTableReader {
public:
    virtual ~SkillTableReader() = default;
    // A copy of the entry listed under the first of `keys` present
    // (compared exactly), made under one hold of the table's read lock and
    // returned after it is released.
    virtual std::optional<SkillRecord> copy_first_entry(const std::vector<std::string>& keys) const = 0;
    // Fills an empty instruction text from the skill's SKILL.md (or its
    // built-in text); leaves it empty when neither can be read. Called
    // without any lock of the table held.
    virtual void read_skill_markdown(SkillRecord& skill) const = 0;
};

// Nothing without a table, for an unknown name, or for an owned skill asked
// for by anyone but its owner. Never fails.
std::optional<SkillRecord> load_skill_content(const SkillTableReader* table, std::string_view name,
                                              const std::optional<std::string>& owner);

}  // namespace orvo::agent
