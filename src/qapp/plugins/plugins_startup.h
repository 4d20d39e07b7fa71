#pragma once
// Plugins at start-up: the shared store over <data>/user/plugins and
// <data>/orvo/plugins, and the hooks of every plugin found there registered
// in the run loop's hook registry.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qapp/hooks/hook_registry.h"
#include "qapp/plugins/plugin_store.h"
#include "qapp/plugins/plugin_watcher.h"

namespace orvo::qapp {

// The package-signing key that checks installed executables is fetched
// from `api_url` (none when empty) and kept a day.
PluginStoreHandle start_plugin_store(const std::filesystem::path& data_dir, const std::string& api_url = {});

// What a crash left of package installs: each <slug>/<version>.staging of
// both plugin folders (installed first) is removed when <version> is
// installed, installed again from the <version>.qapp kept beside it, or
// removed as an orphan when neither is there. One log line each.
void start_resumed_installs(PluginStore& store);

// The stored settings of one plugin as (key, value, sealed), or why they
// could not be read.
struct StoredPluginSetting {
    std::string key;
    std::string value;
    bool sealed = false;
};
using PluginSettingsReader =
    std::function<std::expected<std::vector<StoredPluginSetting>, std::string>(const std::string& slug)>;
// Opens a sealed value.
using SecretOpener = std::function<std::expected<std::string, std::string>(std::string_view sealed)>;

// Puts each listed plugin's non-empty stored values into the store as its
// environment values, sealed ones opened in memory (one that does not open,
// or whose key is no usable variable name or one of the blocked loader and
// shell variables, is left out with a warning naming its key); a plugin whose settings
// cannot be read, or that has none, keeps what the store held. Gives how
// many plugins got values.
std::size_t start_plugin_settings(PluginStore& store, const PluginSettingsReader& read, const SecretOpener& open);

// Registers the hooks of each plugin (the user folder's copy before the
// installed one); gives how many hooks were registered.
std::size_t start_plugin_hooks(const PluginStoreHandle& store, HookRegistry& registry);

// The hooks of one plugin as the store finds it now (after an install or
// update); its earlier ones go in any case. Gives how many were registered.
std::size_t register_found_plugin(const PluginStoreHandle& store, const std::string& slug, HookRegistry& registry);

// Told of each change the watcher reports: the slug and "added", "changed"
// or "removed".
using PluginChangeNotifier = std::function<void(const std::string& slug, const char* action)>;

// Watches the plugin folders while the server runs: a removed plugin's
// hooks are taken out, an added or changed plugin's registered anew, then
// `notify` is told.
std::unique_ptr<PluginWatcher> start_plugin_watcher(const PluginStoreHandle& store, HookRegistryHandle registry,
                                                    PluginChangeNotifier notify);

}  // namespace orvo::qapp
