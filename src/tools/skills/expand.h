#pragma once
// The placeholders of a skill's instructions, replaced before a model sees
// them. A configured secret is never put in model text: its placeholder
// becomes "[secret KEY configured]" (scripts get the value from the execute
// tool's environment).
#include <string>

#include "tools/skills/skill.h"

namespace orvo::db {
class Store;
}

namespace orvo::tools {

class SkillPluginView;

std::string expand_skill_variables(const Skill& skill, const SkillPluginView* plugins, const db::Store* store);

// The machine name of this build ("x86_64", "aarch64", ...).
std::string_view skill_arch();

}  // namespace orvo::tools
