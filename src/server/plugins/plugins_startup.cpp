#include "server/plugins/plugins_startup.h"

#include "qapp/auth/auth_warmup.h"
#include "tools/skills/loader.h"

namespace orvo::server {

std::unique_ptr<qapp::PluginAuthWarmup> start_plugins(PluginsRoutes routes, SubsystemRegistries into) {
    auto plugins = routes.plugins;
    std::weak_ptr<tools::SkillLoader> skills = routes.skills;
    register_plugins_handlers(std::move(routes), into.handlers);
    if (!plugins) return nullptr;
    return qapp::PluginAuthWarmup::start(std::move(plugins), [skills] {
        if (auto loader = skills.lock()) loader->reload();
    });
}

}  // namespace orvo::server
