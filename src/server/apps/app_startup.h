#pragma once
// The apps at start-up and shutdown: the lifecycle made over the state's
// registry of running apps, hub, tools and skills, every enabled app
// started in the background; at shutdown every running app stopped.
//
//   start_app_sidecars(state, port, data_dir);   // a start-up row
//   stop_app_sidecars(state);                    // a shutdown row
#include <cstdint>
#include <filesystem>

namespace orvo::server {
struct AppState;
}

namespace orvo::server::apps {

void start_app_sidecars(AppState& state, std::uint16_t port, const std::filesystem::path& data_dir);
void stop_app_sidecars(AppState& state);

}  // namespace orvo::server::apps
