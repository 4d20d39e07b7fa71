#pragma once
// What the tool's description and schema need of the plugin folders (the
// listed plugins, their manifests and documented services), built once and
// reused while none of the folders and files it came from changed. Both
// are rebuilt for every model turn; with nothing changed a build stats the
// files it read before and opens none.
//
//   auto view = cache.get(store);
//   for (const auto& p : view->plugins) use(p.slug, p.manifest, p.skills);
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/file_stamp.h"
#include "qapp/plugins/plugin_manifest.h"
#include "tools/plugin_tool/plugin_docs.h"

namespace orvo::tools::plugin {

struct PluginView {
    struct Plugin {
        std::string slug;
        std::optional<qapp::PluginManifest> manifest;  // the user folder's, else the installed one's
        std::vector<ServiceSkill> skills;
    };
    std::vector<Plugin> plugins;  // each listed slug once, in listing order
};

class PluginViewCache {
public:
    // The view of `store`'s folders as they are now. Thread-safe.
    std::shared_ptr<const PluginView> get(const qapp::PluginStore& store);

    // One path the view was read from, with its stamp.
    struct Watched {
        std::string path;
        std::size_t base = 0;  // the length of the folder it is stamped from
        std::optional<core::FileStamp> stamp;  // none: the path was missing
    };

private:
    std::mutex mu_;
    const qapp::PluginStore* store_ = nullptr;
    bool recent_ = false;  // something was modified just before the build
    std::vector<Watched> watched_;
    std::shared_ptr<const PluginView> view_;
};

}  // namespace orvo::tools::plugin
