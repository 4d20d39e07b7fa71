#pragma once
// The marketplace at start-up: its routes (the store, install codes,
// uninstalls), and the installed artifacts checked for updates a minute
// after start-up, then every few hours, the automatic ones applied. The
// check is returned; none runs without a store.
#include <memory>

#include "server/http/subsystem_registries.h"
#include "server/marketplace/marketplace_handlers.h"
#include "tools/install/updates_check.h"

namespace orvo::tools {
class ArtifactUpdateTask;
}

namespace orvo::server {

std::unique_ptr<tools::ArtifactUpdateTask> start_marketplace(MarketplaceRoutes routes,
                                                             tools::ArtifactUpdateServices updates,
                                                             SubsystemRegistries into);

}  // namespace orvo::server
