#pragma once
// The update page's routes: the items with a waiting update, applying one
// in the background, a check pass on demand, the update settings, the
// per-item automatic switch and the history.
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "db/artifact_queries.h"
#include "tools/install/code_installer.h"
#include "types/error.h"

namespace orvo::server {

// {"updates": [{"artifactId", "artifactType", "autoUpdate", "lastCheckedAt",
// "localVersion", "name", "remoteVersion", "updateAvailable"}]}.
types::Result<nlohmann::json> list_artifact_updates(const tools::InstallServices& services);

// Claims the first waiting row of `id` and applies it in the background:
// "not found", "validation error: update already being applied".
types::Result<void> start_artifact_update(const tools::InstallServices& services, const std::string& id);

// Starts one check pass in the background.
void trigger_artifact_update_check(const tools::InstallServices& services);

// {"agents", "checkIntervalHours", "connectors", "plugins", "skills"}.
types::Result<nlohmann::json> update_settings(const tools::InstallServices& services);

types::Result<void> save_update_settings(const tools::InstallServices& services,
                                         const db::ArtifactUpdateSettings& settings);

// Every tracked kind of the item switched to `enabled`.
types::Result<void> set_auto_update(const tools::InstallServices& services, const std::string& id, bool enabled);

// {"history": [...]}: the newest 100 entries.
types::Result<nlohmann::json> update_history(const tools::InstallServices& services);

}  // namespace orvo::server
