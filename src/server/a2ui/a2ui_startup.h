#pragma once
// Start-up of the agent-to-UI surfaces: the catalog registry, the manager
// over the hub and the store, its surfaces restored from the table, then the
// `a2ui` tool (when there is a registry) and the surfaces route.
#include <memory>

#include "server/http/subsystem_registries.h"

namespace orvo::db {
class Store;
}
namespace orvo::server {

class EventHub;
namespace a2ui {
class A2uiSurfaceManager;
}

std::shared_ptr<a2ui::A2uiSurfaceManager> start_a2ui_surfaces(std::shared_ptr<EventHub> hub,
                                                              std::shared_ptr<db::Store> store,
                                                              SubsystemRegistries into);

}  // namespace orvo::server
