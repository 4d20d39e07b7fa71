/*
 * Answers the skill loader's questions about plugins from two sources: the plugin store for
 * folders, readiness and lookups, and the database for the enabled flag. The factory at the end
 * hands the view out behind its interface, and the view shares ownership of both sources.
 */
#include "tools/skills/store_plugin_view.h"

#include <utility>

#include "db/plugin_queries.h"
#include "qapp/plugins/plugin_readiness.h"
#include "qapp/plugins/plugin_store.h"
#include "tools/skills/plugin_view.h"

namespace orvo::tools {
namespace fs = std::filesystem;

namespace {

class StorePluginView final : public SkillPluginView {
public:
    StorePluginView(std::shared_ptr<const qapp::PluginStore> plugins, std::shared_ptr<db::Store> db)
        : plugins_(std::move(plugins)), db_(std::move(db)) {}

    fs::path plugins_dir() const override { return plugins_->installed_dir; }
    fs::path user_plugins_dir() const override { return plugins_->user_dir; }
    bool plugin_is_ready(std::string_view slug) const override { return qapp::is_plugin_ready(*plugins_, slug); }

    // An empty result means unknown (no database, empty slug or no row found), which differs from
    // false, a plugin recorded as disabled.
    std::optional<bool> plugin_enabled(std::string_view slug) const override {
        if (!db_ || slug.empty()) return std::nullopt;
        auto row = db::get_plugin_by_slug(*db_, slug);
        if (!row || !*row) return std::nullopt;
        return (*row)->is_enabled != 0;
    }

    std::optional<fs::path> find_plugin_version_in_dir(const fs::path& dir, std::string_view name,
                                                       std::string_view requirement) const override {
        auto exe = qapp::find_plugin_version_in_dir(dir, name, requirement);
        if (!exe) return std::nullopt;
        // The lookup yields the path of the executable; callers get the folder that holds it.
        return exe->parent_path();
    }

    std::optional<std::string> find_plugin_in_dir(const fs::path& dir, std::string_view name) const override {
        auto manifest = qapp::find_plugin_in_dir(dir, name);
        if (!manifest) return std::nullopt;
        // The result is the description, not a path, and it may be empty for a plugin that was
        // found.
        return manifest->description;
    }

private:
    std::shared_ptr<const qapp::PluginStore> plugins_;
    std::shared_ptr<db::Store> db_;
};

}  // namespace

std::shared_ptr<const SkillPluginView> make_store_plugin_view(std::shared_ptr<const qapp::PluginStore> plugins,
                                                              std::shared_ptr<db::Store> db) {
    // Refusing a null store here lets the members dereference plugins_ unchecked; a null `db` is
    // allowed.
    if (!plugins) return nullptr;
    return std::make_shared<StorePluginView>(std::move(plugins), std::move(db));
}

}  // namespace orvo::tools
