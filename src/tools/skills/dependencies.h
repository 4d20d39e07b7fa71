#pragma once
// Marks skills whose needs (other skills, their versions, plugins) are not
// met as degraded, with the reasons joined by "; ".
#include "tools/skills/manifest.h"

namespace orvo::tools {

class SkillPluginView;

// Every skill's `degraded` is computed afresh: a need met since the last
// check clears it.
void check_skill_dependencies(SkillMap& skills, const SkillPluginView* plugins);

}  // namespace orvo::tools
