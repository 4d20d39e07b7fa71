#pragma once
// The apps at start-up and shutdown: the lifecycle made over the state's
// registry of running apps, hub, tools and skills, the app routes (the app
// API and the bridge to the sidecars) registered, every enabled app started
// in the background; at shutdown every running app stopped. The sidecar
// tools of the data directory are found and started once the port is known.
//
//   start_sidecar_tool_discovery(registry, port, hub);   // a start-up row
//   start_app_sidecars(state, port, data_dir, into);     // a start-up row
//   stop_app_sidecars(state);                            // a shutdown row
#include <cstdint>
#include <filesystem>
#include <memory>

#include "server/http/subsystem_registries.h"

namespace orvo::qapp {
class SidecarToolRegistry;
}
namespace orvo::server {
struct AppState;
class EventHub;
}  // namespace orvo::server

namespace orvo::server::apps {

// Discovers and starts the registry's tools in the background (nothing
// without a registry); each quarantine reaches the clients as
// "tool_quarantined" {"toolId","reason"} while the hub lives.
void start_sidecar_tool_discovery(std::shared_ptr<qapp::SidecarToolRegistry> registry, std::uint16_t port,
                                  std::weak_ptr<EventHub> hub);

void start_app_sidecars(AppState& state, std::uint16_t port, const std::filesystem::path& data_dir,
                        SubsystemRegistries into);
void stop_app_sidecars(AppState& state);

}  // namespace orvo::server::apps
