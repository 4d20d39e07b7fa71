#include "server/plugins/plugins_startup.h"

#include <nlohmann/json.hpp>

#include "db/plugin_queries.h"
#include "qapp/auth/auth_warmup.h"
#include "qapp/plugins/plugins_startup.h"
#include "secrets/credential.h"
#include "server/runs/event_hub.h"
#include "tools/plugin_call_rules.h"
#include "tools/registry.h"
#include "tools/skills/loader.h"
#include "wire/answers.h"

namespace orvo::server {

void start_plugin_settings(const std::shared_ptr<qapp::PluginStore>& plugins, const std::shared_ptr<db::Store>& store) {
    if (!plugins || !store) return;
    auto read = [&store = *store](
                    const std::string& slug) -> std::expected<std::vector<qapp::StoredPluginSetting>, std::string> {
        auto rows = db::get_plugin_settings(store, slug);
        if (!rows) return std::unexpected(rows.error().to_string());
        std::vector<qapp::StoredPluginSetting> out;
        for (auto& r : *rows) out.push_back({std::move(r.setting_key), std::move(r.setting_value), r.is_secret != 0});
        return out;
    };
    auto open = [](std::string_view sealed) { return secrets::credential_encryptor().decrypt(sealed); };
    qapp::start_plugin_settings(*plugins, read, open);
}

std::unique_ptr<qapp::PluginWatcher> start_plugin_watcher(std::shared_ptr<qapp::PluginStore> plugins,
                                                          std::shared_ptr<qapp::HookRegistry> hooks,
                                                          std::weak_ptr<tools::ToolRegistry> tools,
                                                          std::weak_ptr<EventHub> hub) {
    if (!plugins) return nullptr;
    return qapp::start_plugin_watcher(
        plugins, std::move(hooks), [hub, tools](const std::string& slug, const char* action) {
            if (auto r = tools.lock()) r->refresh_definition(tools::plugin_tool_name);
            if (auto h = hub.lock())
                h->broadcast_event("plugin_changed", nlohmann::json(wire::answers::PluginChangedFrameData{
                                                         .slug = slug, .action = action}));
        });
}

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
