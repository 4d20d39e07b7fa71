#pragma once
// The execute tool's view of the installed skills, answered by the loader.
#include <memory>

#include "tools/execute/skill_reader.h"

namespace orvo::db {
class Store;
}

namespace orvo::tools {

class SkillLoader;

std::shared_ptr<const SkillReader> make_loader_skill_reader(std::shared_ptr<const SkillLoader> loader,
                                                            std::shared_ptr<db::Store> store);

}  // namespace orvo::tools
