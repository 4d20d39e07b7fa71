#pragma once
// Start-up of the update flow: the service behind the update routes, the
// routes themselves (GET /update/check, POST /update/apply) and the
// background release checker.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "server/http/subsystem_registries.h"

namespace orvo::db {
class Store;
}

namespace orvo::server {

class EventHub;
class UpdateChecker;

struct UpdateInputs {
    std::string release_url;  // the configured release server (empty: the default)
    std::filesystem::path data_dir;
    std::uint16_t port = 0;
    std::shared_ptr<EventHub> hub;     // where the update events go
    std::shared_ptr<db::Store> store;  // the auto-update setting; server mode: the cloud account
    std::string cloud_api_url;         // server mode: where the cloud answers the update routes
    // Server mode: when the cloud's bot status is first asked, and how often.
    std::chrono::milliseconds cloud_first_check = std::chrono::minutes(2);
    std::chrono::milliseconds cloud_interval = std::chrono::hours(1);
};

// Registers the update routes into `into.handlers` in every mode. Desktop
// mode: the routes' service, and the release checker when a release server
// is configured (logged once when none is), which is returned. Server mode:
// the routes ask the cloud, and with a store a checker asks the cloud for
// the bot's update status, telling the clients "update_available" then
// "update_ready" (the same status) when it says one is available.
std::unique_ptr<UpdateChecker> start_updates(UpdateInputs in, SubsystemRegistries into);

}  // namespace orvo::server
