#pragma once
// Bringing apps up and down: an app is an agent whose row says so and whose
// folder holds a sidecar. Starting one launches its sidecar, records its
// token and permissions for the app API, tells every client "app_started",
// registers the tools its agent.json declares and loads its skills; the
// record then goes into the registry of running apps. Stopping undoes it
// all and tells every client "app_stopped". Starts and stops of one app
// run one at a time (each app has its own lifecycle mutex); the registry's
// lock is never held across a launch or a stop.
//
//   AppLifecycle apps({.registry = registry, .store = store, .hub = hub, .tools = tools, .port = port});
//   auto app = apps.start_app(id, *app_dir_for_agent(row));   // the running record
//   apps.stop_app(id);
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "server/apps/app_registry.h"
#include "server/apps/app_supervisor.h"

namespace orvo::db {
class Store;
struct AgentRow;
}  // namespace orvo::db
namespace orvo::tools {
class ToolRegistry;
class SkillLoader;
}  // namespace orvo::tools
namespace orvo::agent {
struct ActiveAgents;
}  // namespace orvo::agent

namespace orvo::server {
class EventHub;
}

namespace orvo::server::apps {

struct AppLifecycleParts {
    std::shared_ptr<AppRegistry> registry;
    std::shared_ptr<db::Store> store;
    std::shared_ptr<EventHub> hub;
    std::shared_ptr<tools::ToolRegistry> tools;    // none: no sidecar tools
    std::shared_ptr<tools::SkillLoader> skills;    // none: no app skills
    // The agents whose skill needs are checked again once the apps brought
    // their skills; none: not checked.
    std::shared_ptr<agent::ActiveAgents> active_agents;
    std::uint16_t port = 0;                        // of the local server, named in ORVO_API_URL
    std::filesystem::path data_dir;                // the sidecars' data folders go below it
    SupervisorOptions supervision;                 // how often running apps are looked at
};

// The app's folder: the parent of app_ui_path when that is set, else the
// parent of app_binary_path (its parent again when that folder is "bin").
std::optional<std::filesystem::path> app_dir_for_agent(const db::AgentRow& row);
// Whether the row marks an app (is_app present and not 0).
bool is_app_row(const db::AgentRow& row);

class AppLifecycle : public std::enable_shared_from_this<AppLifecycle> {
public:
    explicit AppLifecycle(AppLifecycleParts parts);
    ~AppLifecycle();
    AppLifecycle(const AppLifecycle&) = delete;
    AppLifecycle& operator=(const AppLifecycle&) = delete;

    // The app's running record; when it runs not, its sidecar is launched
    // from `dir` first (once, however many ask at the same time). The error
    // begins "launch app sidecar: ".
    std::expected<std::shared_ptr<AppRuntime>, std::string> start_app(std::string_view agent_id,
                                                                      const std::filesystem::path& dir);
    // Stops the app when it runs; never fails.
    void stop_app(std::string_view agent_id);
    // After an update of the agent was applied: an app that runs is stopped
    // and started again from its folder; one that does not stays stopped.
    void relaunch_app(std::string_view agent_id);
    // Agent activation: an app is (re)started; deactivation stops it.
    void agent_activated(std::string_view agent_id);
    void agent_deactivated(std::string_view agent_id);
    // Start-up: every enabled app, one after another; how many started.
    std::size_t start_enabled_apps();
    // The same on a thread of its own, so the server need not wait.
    void start_enabled_apps_in_background();
    // Shutdown: no further start-up launch, then every running app stopped.
    void stop_all_apps();

    const std::shared_ptr<AppRegistry>& registry() const { return parts_.registry; }
    const AppLifecycleParts& parts() const { return parts_; }

private:
    std::shared_ptr<std::mutex> lifecycle_mutex(std::string_view agent_id);
    std::expected<std::shared_ptr<AppRuntime>, std::string> launch(std::string_view agent_id,
                                                                   const std::filesystem::path& dir);
    void register_app_tools(const AppRuntime& app);
    void stop_runtime(AppRuntime& app);
    std::optional<db::AgentRow> app_row(std::string_view agent_id) const;
    std::expected<void, std::string> restart(const std::shared_ptr<AppRuntime>& app, RestartReason reason);

    AppLifecycleParts parts_;
    std::atomic<bool> stopping_{false};
    std::mutex startup_mutex_;
    std::thread startup_;
    std::unique_ptr<AppSupervisor> supervisor_;  // last: its watches end before the rest goes
    std::mutex mutexes_mutex_;
    std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> mutexes_;
};

}  // namespace orvo::server::apps
