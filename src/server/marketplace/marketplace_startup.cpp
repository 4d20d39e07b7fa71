/*
 * Registers the marketplace routes and, given a store, starts the update task, which the caller
 * then owns.
 */
#include "server/marketplace/marketplace_startup.h"

#include <utility>

#include "tools/install/updates_task.h"

namespace orvo::server {

std::unique_ptr<tools::ArtifactUpdateTask> start_marketplace(MarketplaceRoutes routes,
                                                             tools::ArtifactUpdateServices updates,
                                                             SubsystemRegistries into) {
    // Must be read before routes is moved from on the next line, which may leave the pointer null.
    const bool with_store = routes.store.store != nullptr;
    register_marketplace_handlers(std::move(routes), into.handlers);
    if (!with_store) return nullptr;
    return tools::ArtifactUpdateTask::start(std::move(updates));
}

}  // namespace orvo::server
