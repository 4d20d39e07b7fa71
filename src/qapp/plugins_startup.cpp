/*
 * Creates the plugin store, registers the hooks of the plugins found on disk and keeps them
 * current as the folders change. The first pass and the later change reports share one
 * registration routine, which looks the plugin up afresh and drops its hooks when it can no longer
 * be run.
 */
#include "qapp/plugins_startup.h"

#include <set>
#include <string>

#include "qapp/plugin_hooks.h"

namespace orvo::qapp {

// No key cache is passed, so checks that need the signing key fail with this store.
PluginStoreHandle start_plugin_store(const std::filesystem::path& data_dir) {
    return std::make_shared<PluginStore>(data_dir / "user" / "plugins", data_dir / "orvo" / "plugins", data_dir);
}

namespace {

// The hooks of the plugin as the store finds it now; its earlier ones go
// in any case.
std::size_t register_found_plugin(const PluginStoreHandle& store, const std::string& slug, HookRegistry& registry) {
    auto manifest = find_plugin(*store, slug);
    auto executable = find_plugin_version(*store, slug, "*");
    // A manifest without an executable, or the reverse, counts as not found.
    if (!manifest || !executable) {
        registry.unregister_app(slug);
        return 0;
    }
    return register_plugin_hooks(*manifest, slug, *executable, registry, store);
}

}  // namespace

std::size_t start_plugin_hooks(const PluginStoreHandle& store, HookRegistry& registry) {
    if (!store) return 0;
    std::size_t count = 0;
    // Keeps a plugin listed in several versions from being registered and counted more than once.
    std::set<std::string> done;
    for (const auto& entry : list_plugins(*store))
        if (done.insert(entry.slug).second) count += register_found_plugin(store, entry.slug, registry);
    return count;
}

std::unique_ptr<PluginWatcher> start_plugin_watcher(const PluginStoreHandle& store, HookRegistryHandle registry,
                                                    PluginChangeNotifier notify) {
    return PluginWatcher::start(store, [store, registry = std::move(registry),
                                        notify = std::move(notify)](const PluginChange& change) {
        // Runs on the watcher's thread; hooks are updated before the notifier is told.
        if (registry) {
            if (change.kind == PluginChange::Kind::Removed) registry->unregister_app(change.slug);
            else register_found_plugin(store, change.slug, *registry);
        }
        if (notify) notify(change.slug, plugin_change_action(change.kind));
    });
}

}  // namespace orvo::qapp
