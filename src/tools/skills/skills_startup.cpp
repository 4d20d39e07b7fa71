#include "tools/skills/skills_startup.h"

#include <system_error>

#include "core/runtime.h"
#include "tools/skills/loader.h"
#include "tools/skills/watcher.h"

namespace orvo::tools {

Skills start_skills(const std::filesystem::path& data_dir, std::shared_ptr<db::Store> store) {
    const auto installed = data_dir / "orvo" / "skills";
    const auto user = data_dir / "user" / "skills";
    std::error_code ec;
    std::filesystem::create_directories(installed, ec);
    std::filesystem::create_directories(user, ec);
    auto loader = SkillLoader::create(installed, user);
    loader->set_learned_dir(data_dir / "learned" / "skills");
    loader->set_store(std::move(store));
    // No plugin store yet: plugin folders are neither read nor watched.
    loader->load();
    Skills skills{loader, start_skills_watcher(loader)};
    core::spawn([loader] { loader->verify_manifest(); }, "skills manifest verification");
    return skills;
}

}  // namespace orvo::tools
