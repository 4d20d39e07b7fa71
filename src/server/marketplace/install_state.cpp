/*
 * Takes one snapshot of what is installed and which updates wait, then marks product objects from
 * it. The updates come from the database and the folder names from the install state cache, and
 * either part can be empty without stopping the other. Marking only reads the snapshot, so one can
 * serve a whole list of products.
 */
#include "server/marketplace/install_state.h"

#include <utility>

#include <fcntl.h>

#include <nlohmann/json.hpp>

#include "config/data_dir.h"
#include "db/artifact_queries.h"
#include "server/marketplace/install_state_cache.h"

namespace orvo::server {

namespace fs = std::filesystem;

bool folder_holds_agent(const fs::path& folder) {
    // AT_FDCWD lets a relative path count from the working directory. The zero time only affects
    // whether the scan could be reused, which does not matter as just the verdict is read.
    return scan_agent_folder(AT_FDCWD, folder.string(), timespec{}).holds_agent;
}

LocalInstallState collect_local_install_state(const db::Store* store, std::optional<fs::path> data_dir,
                                              InstallStateCache* cache) {
    LocalInstallState state;
    if (store)
        if (auto rows = db::list_available_artifact_updates(*store)) state.updates = std::move(*rows);
    if (!data_dir) {
        auto dir = config::resolve_data_dir();
        // The updates gathered above are still returned when no data directory can be resolved.
        if (!dir) return state;
        data_dir = *dir;
    }
    // Without a cache a temporary one is used, which starts empty and therefore reads every
    // folder.
    InstalledFolders folders = cache ? cache->read(*data_dir) : InstallStateCache().read(*data_dir);
    state.agents = std::move(folders.agents);
    state.skills = std::move(folders.skills);
    state.plugins = std::move(folders.plugins);
    return state;
}

void annotate_install_state(nlohmann::json& product, const LocalInstallState& state) {
    if (!product.is_object()) return;
    auto text = [&](const char* key, const char* fallback) -> std::string {
        auto it = product.find(key);
        return it != product.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
    };
    const std::string slug = text("slug", "");
    const std::string type = text("type", "skill");
    const std::string id = text("id", "");
    if (slug.empty()) return;
    // Any type other than "plugin" and "agent" is looked up among the skills, as is a product with
    // no type.
    const auto& set = type == "plugin" ? state.plugins : type == "agent" ? state.agents : state.skills;
    if (!set.contains(slug)) return;
    product["installed"] = true;
    const std::string& key = id.empty() ? slug : id;
    for (const auto& row : state.updates) {
        // A row may be filed under the product's id or its slug. The first match wins, and its own
        // artifact_id becomes "updateId", so that may be the slug even when the product has an id.
        if (row.artifact_id != key && row.artifact_id != slug) continue;
        product["updateAvailable"] = true;
        product["remoteVersion"] = row.remote_version;
        product["updateId"] = row.artifact_id;
        break;
    }
}

}  // namespace orvo::server
