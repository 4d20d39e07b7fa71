#pragma once
// The plugins as the server starts them: their stored settings before
// anything runs a plugin, and once the agent workers run the folders'
// watcher, the plugin routes and the sign-in check.
#include <memory>

#include "server/http/subsystem_registries.h"
#include "server/plugins/plugins_handlers.h"

namespace orvo::db {
class Store;
}
namespace orvo::qapp {
class HookRegistry;
class PluginAuthWarmup;
class PluginStore;
class PluginWatcher;
}  // namespace orvo::qapp
namespace orvo::tools {
class ToolRegistry;
}

namespace orvo::server {

class EventHub;

// The user's stored values of each plugin become its environment values;
// sealed ones are opened in memory only. Nothing without both stores.
void start_plugin_settings(const std::shared_ptr<qapp::PluginStore>& plugins, const std::shared_ptr<db::Store>& store);

// Plugins that come, change or go while the server runs have their hooks
// kept in step, the plugin tool's description and schema (which name the
// plugins) are made again for the next turn, and the clients hear
// "plugin_changed" {"slug","action"}. None without a plugin store.
std::unique_ptr<qapp::PluginWatcher> start_plugin_watcher(std::shared_ptr<qapp::PluginStore> plugins,
                                                          std::shared_ptr<qapp::HookRegistry> hooks,
                                                          std::weak_ptr<tools::ToolRegistry> tools,
                                                          std::weak_ptr<EventHub> hub);

// The plugin routes, and each plugin's sign-in answer known soon after
// start-up (a plugin signed in may bring skills that were held back, so the
// skills load again). The check is returned; nothing is checked without a
// plugin store.
std::unique_ptr<qapp::PluginAuthWarmup> start_plugins(PluginsRoutes routes, SubsystemRegistries into);

}  // namespace orvo::server
