#pragma once
// The two prompt sections that come from skills: the catalog of available
// skills and, for an agent that depends on plugins, its required plugins.
#include <string>
#include <vector>

#include "tools/skills/manifest.h"

namespace orvo::tools {

class SkillPluginView;

// "## Available Skills (N)" with one line per listed skill; empty when no
// enabled shared skill exists.
std::string skills_catalog_prompt(const SkillMap& skills);

// "## Agent Required Plugins" for the installed ones of `required`; empty
// without a plugin view or when none is installed.
std::string skills_context_block(const SkillPluginView* plugins, const std::vector<std::string>& required);

}  // namespace orvo::tools
