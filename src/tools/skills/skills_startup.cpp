/*
 * Brings the skills service up in a fixed order: folders, loader, its plugin view and store, first
 * load, watcher, and finally a manifest check in the background.
 */
#include "tools/skills/skills_startup.h"

#include <system_error>

#include "core/runtime.h"
#include "tools/skills/loader.h"
#include "tools/skills/store_plugin_view.h"
#include "tools/skills/watcher.h"

namespace orvo::tools {

Skills start_skills(const std::filesystem::path& data_dir, std::shared_ptr<db::Store> store,
                    std::shared_ptr<const qapp::PluginStore> plugins) {
    const auto installed = data_dir / "orvo" / "skills";
    const auto user = data_dir / "user" / "skills";
    // With an error code, a folder that can't be created does not throw and startup goes on.
    std::error_code ec;
    std::filesystem::create_directories(installed, ec);
    std::filesystem::create_directories(user, ec);
    auto loader = SkillLoader::create(installed, user);
    loader->set_learned_dir(data_dir / "learned" / "skills");
    // Without a plugin store, plugin folders are neither read nor watched.
    if (plugins) loader->set_plugins(make_store_plugin_view(std::move(plugins), store));
    // Moved only now, because the plugin view above needed its own copy.
    loader->set_store(std::move(store));
    loader->load();
    Skills skills{loader, start_skills_watcher(loader)};
    // Capturing the shared pointer keeps the loader alive until the task ends.
    core::spawn([loader] { loader->verify_manifest(); }, "skills manifest verification");
    return skills;
}

}  // namespace orvo::tools
