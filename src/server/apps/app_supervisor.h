#pragma once
// Watching running apps: every check interval (15 s) each app's sidecar is
// looked at. One that has ended (its pidfd says so) is announced once as
// "app_crashed" and started again when the restart tracker allows it (at
// once, then after 20, 40, 80 and 160 s; five times an hour at most), then
// announced as "app_restarted" with the restart count. A sidecar whose
// executable changed (a new modification time and size, seen the same by
// two checks in a row) is restarted with "reason":"binary_changed".
//
//   AppSupervisor supervisor(options, hub, restart);   // restart: the lifecycle's
//   supervisor.watch(app);                              // until app->cancel()
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qapp/apps/restart_tracker.h"
#include "server/apps/app_registry.h"

namespace orvo::server {
class EventHub;
}

namespace orvo::server::apps {

enum class RestartReason { Crashed, BinaryChanged };

struct SupervisorOptions {
    std::chrono::milliseconds check_interval{15'000};
    qapp::RestartTrackers::Clock clock = [] { return std::chrono::steady_clock::now(); };
};

// Starts the app's sidecar again in place; an error when it could not (or
// the app was stopped meanwhile).
using RestartFn = std::function<std::expected<void, std::string>(const std::shared_ptr<AppRuntime>&, RestartReason)>;

class AppSupervisor {
public:
    AppSupervisor(SupervisorOptions options, std::shared_ptr<EventHub> hub, RestartFn restart);
    // Waits for every watch to end: each ends once its app's cancel is.
    ~AppSupervisor();
    AppSupervisor(const AppSupervisor&) = delete;
    AppSupervisor& operator=(const AppSupervisor&) = delete;

    // Watches the app from now on (a fresh restart record).
    void watch(std::shared_ptr<AppRuntime> app);
    // Forgets the app's restart record (its stop).
    void forget(const std::string& app_id);
    std::optional<qapp::RestartTracker> restarts(const std::string& app_id) const { return trackers_.tracker(app_id); }

private:
    void run(std::shared_ptr<AppRuntime> app);

    SupervisorOptions options_;
    std::shared_ptr<EventHub> hub_;
    RestartFn restart_;
    qapp::RestartTrackers trackers_;
    struct Watch {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex threads_mutex_;
    std::vector<Watch> threads_;
};

}  // namespace orvo::server::apps
