#pragma once
// What this machine knows of a marketplace product: whether it is installed
// (by the folders under the data directory's user/ and orvo/) and whether
// an update of it waits. One snapshot per answer, never per product.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "db/artifact_queries.h"

namespace orvo::db {
class Store;
}

namespace orvo::server {

class InstallStateCache;

struct LocalInstallState {
    std::vector<db::ArtifactUpdatePref> updates;  // those with an update available
    std::set<std::string, std::less<>> agents;
    std::set<std::string, std::less<>> skills;
    std::set<std::string, std::less<>> plugins;
};

// The snapshot under `data_dir` (the resolved data directory when none is
// given); every failure leaves its part empty. With a cache, only the
// folders changed since its last read are read again.
LocalInstallState collect_local_install_state(const db::Store* store,
                                              std::optional<std::filesystem::path> data_dir = std::nullopt,
                                              InstallStateCache* cache = nullptr);

// Marks one product object: "installed": true when its slug is installed
// as its type ("plugin", "agent", else a skill), and on an installed one
// with a waiting update "updateAvailable", "remoteVersion", "updateId".
void annotate_install_state(nlohmann::json& product, const LocalInstallState& state);

// Whether a folder holds an agent: an AGENT.md (any case) or a *.qapp file
// at any depth; links to folders are followed once.
bool folder_holds_agent(const std::filesystem::path& folder);

}  // namespace orvo::server
