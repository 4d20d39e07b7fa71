#include "server/skills/skills_startup.h"

#include <system_error>

#include "core/log.h"
#include "core/runtime.h"
#include "tools/skills/loader.h"
#include "tools/skills/watcher.h"

namespace orvo::server {

types::Result<void> skills_step(StartupContext& ctx) {
    const auto installed = ctx.data_dir / "orvo" / "skills";
    const auto user = ctx.data_dir / "user" / "skills";
    std::error_code ec;
    std::filesystem::create_directories(installed, ec);
    std::filesystem::create_directories(user, ec);
    auto loader = tools::SkillLoader::create(installed, user);
    loader->set_learned_dir(ctx.data_dir / "learned" / "skills");
    loader->set_store(ctx.state.store);
    // No plugin store yet: plugin folders are neither read nor watched.
    loader->load();
    ctx.state.skill_loader = loader;
    ctx.state.skills_watcher = tools::start_skills_watcher(loader);
    core::spawn([loader] { loader->verify_manifest(); }, "skills manifest verification");
    return {};
}

}  // namespace orvo::server
