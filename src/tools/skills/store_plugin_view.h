#pragma once
// The skills' view of the plugin store: its two folders, readiness, the
// registry row's enabled switch, and the installed copies with their
// descriptions, each read afresh from the disk.
//
//   loader->set_plugins(tools::make_store_plugin_view(plugin_store, db_store));
#include <memory>

namespace orvo::db {
class Store;
}
namespace orvo::qapp {
class PluginStore;
}

namespace orvo::tools {

class SkillPluginView;

// `db` may be empty: no plugin then has a registry switch.
std::shared_ptr<const SkillPluginView> make_store_plugin_view(std::shared_ptr<const qapp::PluginStore> plugins,
                                                              std::shared_ptr<db::Store> db);

}  // namespace orvo::tools
