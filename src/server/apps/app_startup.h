#pragma once
// The apps at start-up and shutdown: the lifecycle made over the state's
// registry of running apps, hub, tools and skills, the app routes (the app
// API and the bridge to the sidecars) registered, every enabled app started
// in the background; at shutdown every running app stopped.
//
//   start_app_sidecars(state, port, data_dir, into);   // a start-up row
//   stop_app_sidecars(state);                          // a shutdown row
#include <cstdint>
#include <filesystem>

#include "server/http/subsystem_registries.h"

namespace orvo::server {
struct AppState;
}

namespace orvo::server::apps {

void start_app_sidecars(AppState& state, std::uint16_t port, const std::filesystem::path& data_dir,
                        SubsystemRegistries into);
void stop_app_sidecars(AppState& state);

}  // namespace orvo::server::apps
