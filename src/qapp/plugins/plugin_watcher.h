#pragma once
// Watches both plugin folders and reports plugins that appear, change their
// executable or disappear, without a restart. A relevant change (a
// plugin.json, PLUGIN.md or .qapp file, a new plugin folder, anything in a
// build's debug or release folder) leads to a re-scan of the listing, at
// most one every 2 s: a change inside that interval arms one re-scan at its
// end, so the last change is never lost.
//
//   auto w = qapp::PluginWatcher::start(store, [&](const qapp::PluginChange& c) { react(c); });
//   ...
//   w->stop();  // no callback after this
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "qapp/plugins/plugin_store.h"

namespace orvo::qapp {

struct PluginChange {
    enum class Kind { Added, Changed, Removed };
    Kind kind = Kind::Added;
    std::string slug;                           // the plugin's folder name
    std::optional<std::filesystem::path> path;  // its executable; none when removed
};

// "added", "changed" or "removed".
const char* plugin_change_action(PluginChange::Kind kind);

class PluginWatcher {
public:
    using Callback = std::function<void(const PluginChange&)>;
    static constexpr std::chrono::milliseconds kMinRescanInterval{2000};

    // Lists the plugins as they are now, then watches the folders that exist
    // (a folder that cannot be watched is logged and left out). The
    // callback runs on the watcher's own thread.
    static std::unique_ptr<PluginWatcher> start(const PluginStoreHandle& store, Callback callback);

    virtual ~PluginWatcher() = default;
    // Idempotent; no callback runs once it returns.
    virtual void stop() = 0;
};

}  // namespace orvo::qapp
