#pragma once
// Start-up of the update flow: the service behind the update routes and the
// background release checker.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace orvo::db {
class Store;
}

namespace orvo::server {

class EventHub;
class UpdateService;
class UpdateChecker;

struct UpdateInputs {
    std::string release_url;  // the configured release server (empty: the default)
    std::filesystem::path data_dir;
    std::uint16_t port = 0;
    std::shared_ptr<EventHub> hub;     // where the update events go
    std::shared_ptr<db::Store> store;  // the auto-update setting
};

// What started: both empty in server mode or without a usable release address.
struct UpdateHandles {
    std::shared_ptr<UpdateService> service;
    std::unique_ptr<UpdateChecker> checker;

    UpdateHandles();
    ~UpdateHandles();
    UpdateHandles(UpdateHandles&&) noexcept;
    UpdateHandles& operator=(UpdateHandles&&) noexcept;
};

// Desktop mode: the service, and the checker when a release server is
// configured (logged once when none is). Server mode: neither.
UpdateHandles start_updates(UpdateInputs in);

}  // namespace orvo::server
