#include "server/plugins/plugin_switch_service.h"

#include "core/log_result.h"
#include "db/artifact_queries.h"
#include "db/plugin_queries.h"
#include "qapp/plugins/plugin_removal.h"
#include "server/plugins/plugin_watchers.h"
#include "server/plugins/plugins_log.h"
#include "tools/plugin_call_rules.h"
#include "tools/registry.h"

namespace orvo::server {

types::Result<bool> toggle_plugin(const PluginSwitchParts& parts, std::string_view slug) {
    auto row = db::get_plugin_by_slug(*parts.store, slug);
    if (!row) return std::unexpected(std::move(row.error()));
    const bool enabled = !(*row && (*row)->is_enabled == 0);
    if (auto done = db::set_plugin_enabled(*parts.store, slug, !enabled); !done) {
        return std::unexpected(std::move(done.error()));
    }
    if (parts.tools) parts.tools->refresh_definition(tools::plugin_tool_name);
    restart_plugin_watchers(*parts.store, parts.workers.get(), slug, false);
    return !enabled;
}

qapp::QappStatus remove_plugin(const PluginSwitchParts& parts, std::string_view slug) {
    if (auto done = qapp::remove_plugin(*parts.plugins, slug, parts.hooks.get()); !done) return done;
    if (auto done = db::delete_plugin_row(*parts.store, slug); !done) {
        plugins_log().warn("failed to delete plugin from DB registry",
                           {{"plugin", slug}, {"error", done.error().to_string()}});
    }
    core::warn_if_failed(plugins_log(), "failed to forget the plugin's update preference",
                         db::delete_artifact_update_pref(*parts.store, slug, "plugin"));
    plugins_log().info("plugin removed", {{"plugin", slug}});
    restart_plugin_watchers(*parts.store, parts.workers.get(), slug, false);
    return {};
}

}  // namespace orvo::server
