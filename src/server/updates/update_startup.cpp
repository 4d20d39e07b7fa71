#include "server/updates/update_startup.h"

#include <csignal>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "db/settings_row_queries.h"
#include "qapp/child_guard.h"
#include "server/router_parts.h"
#include "server/runs/event_hub.h"
#include "server/updates/cloud_update.h"
#include "server/updates/update_checker.h"
#include "server/updates/update_handlers.h"
#include "server/updates/update_service.h"
#include "tools/os/process_registry.h"
#include "tools/permissions.h"
#include "updater/apply_update.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_updater");
    return l;
}

const core::Logger& server_log() {
    static const core::Logger l("orvo_server");
    return l;
}

// The bundle strategy's end: the ordered shutdown of a termination signal
// (drain, children stopped, logs flushed, status 0); should it not end the
// process in time, the process ends here.
[[noreturn]] void end_for_update() {
    ::kill(::getpid(), SIGTERM);
    std::this_thread::sleep_for(std::chrono::seconds(30));
    ::_exit(0);
}

// Before the new image replaces this one, the children go as at shutdown.
void stop_children_for_restart() {
    tools::os::kill_all_background_sessions();
    qapp::kill_plugin_children_at_shutdown("update");
}

// A download lives in this run's memory only: the files earlier runs left
// in <data dir>/updates (a crash in the middle of one) are never used
// again. Regular files named "orvo-update-<...>" go, links and anything
// else stay.
void remove_leftover_downloads(const std::filesystem::path& data_dir) {
    if (data_dir.empty()) return;
    std::error_code ec;
    std::size_t removed = 0;
    for (const auto& e : std::filesystem::directory_iterator(data_dir / "updates", ec)) {
        std::error_code type_ec;
        if (!e.path().filename().string().starts_with("orvo-update-") || !e.is_regular_file(type_ec) ||
            e.is_symlink(type_ec))
            continue;
        std::error_code rm;
        if (std::filesystem::remove(e.path(), rm)) ++removed;
        else if (rm) log().warn("could not remove a left-over update download", {{"error", rm.message()}});
    }
    if (removed > 0) log().info("removed left-over update downloads", {{"count", removed}});
}

// The service behind the routes (none in server mode or without a usable
// release address).
std::shared_ptr<UpdateService> make_update_service(const UpdateInputs& in, bool& with_release_server) {
    with_release_server = false;
    if (tools::is_server_mode()) return nullptr;
    auto base = updater::release_base_url(in.release_url);
    if (!base) {
        log().warn("update checks are off: " + base.error().text());
        return nullptr;
    }
    UpdateParts parts;
    parts.base_url = *base;
    parts.current_version = std::string(kServerVersion);
    parts.data_dir = in.data_dir;
    parts.port = in.port;
    std::weak_ptr<EventHub> hub = in.hub;
    parts.publish = [hub](std::string type, nlohmann::json data) {
        if (auto h = hub.lock()) h->broadcast_event(std::move(type), std::move(data));
    };
    parts.auto_update_enabled = [store = in.store] {
        if (!store) return true;
        auto row = db::get_settings(*store);
        return !row || !*row || (*row)->auto_update != 0;
    };
    const auto data_dir = in.data_dir;
    const auto port = parts.port;
    parts.apply = [data_dir, port](const updater::DownloadedUpdate& u, const std::string& method) {
        return updater::apply_update(u, {.install_method = method,
                                         .data_dir = data_dir,
                                         .port = port,
                                         .before_restart = stop_children_for_restart,
                                         .end_process = end_for_update});
    };
    with_release_server = base->has_value();
    return std::make_shared<UpdateService>(std::move(parts));
}

// One ask of the cloud for the bot's update status; nothing is downloaded
// here, the cloud updates the bot's image itself.
void check_cloud_update(const db::Store& store, const std::string& api_url, const std::weak_ptr<EventHub>& hub) {
    auto status = cloud_update_check(store, api_url);
    if (!status) {
        server_log().debug("cloud update check failed", {{"error", status.error().error.to_string()}});
        return;
    }
    if (status->value("available", false) != true) return;
    auto h = hub.lock();
    if (!h) return;
    h->broadcast_event("update_available", *status);
    h->broadcast_event("update_ready", *status);
}

}  // namespace

std::unique_ptr<UpdateChecker> start_updates(UpdateInputs in, SubsystemRegistries into) {
    bool with_release_server = false;
    remove_leftover_downloads(in.data_dir);
    auto service = make_update_service(in, with_release_server);
    register_update_handlers({service, in.store, in.cloud_api_url}, into.handlers);
    if (tools::is_server_mode()) {
        if (!in.store) return nullptr;
        return std::make_unique<UpdateChecker>(
            [store = in.store, url = in.cloud_api_url, hub = std::weak_ptr<EventHub>(in.hub)] {
                check_cloud_update(*store, url, hub);
            },
            in.cloud_first_check, in.cloud_interval);
    }
    if (!service) return nullptr;
    if (!with_release_server) {
        log().info("no release server configured; update checks are off");
        return nullptr;
    }
    return std::make_unique<UpdateChecker>(std::move(service));
}

}  // namespace orvo::server
