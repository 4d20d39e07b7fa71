#pragma once
// Plugins at start-up: the shared store over <data>/user/plugins and
// <data>/orvo/plugins, and the hooks of every plugin found there registered
// in the run loop's hook registry.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "qapp/hook_registry.h"
#include "qapp/plugin_store.h"
#include "qapp/plugin_watcher.h"

namespace orvo::qapp {

PluginStoreHandle start_plugin_store(const std::filesystem::path& data_dir);

// Registers the hooks of each plugin (the user folder's copy before the
// installed one); gives how many hooks were registered.
std::size_t start_plugin_hooks(const PluginStoreHandle& store, HookRegistry& registry);

// Told of each change the watcher reports: the slug and "added", "changed"
// or "removed".
using PluginChangeNotifier = std::function<void(const std::string& slug, const char* action)>;

// Watches the plugin folders while the server runs: a removed plugin's
// hooks are taken out, an added or changed plugin's registered anew, then
// `notify` is told.
std::unique_ptr<PluginWatcher> start_plugin_watcher(const PluginStoreHandle& store, HookRegistryHandle registry,
                                                    PluginChangeNotifier notify);

}  // namespace orvo::qapp
