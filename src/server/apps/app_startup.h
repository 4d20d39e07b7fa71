#pragma once
// The apps at start-up and shutdown: the lifecycle made over the state's
// registry of running apps, hub, tools and skills, the app routes (the app
// API and the bridge to the sidecars) registered, every enabled app started
// in the background; at shutdown every running app stopped. The sidecar
// tools of the data directory are found and started once the port is known.
//
//   start_sidecar_tool_discovery(registry, port, hub);             // a start-up row
//   lifecycle = start_app_sidecars(parts, port, data_dir, into);   // a start-up row
//   stop_app_sidecars(lifecycle);                                  // a shutdown row
#include <cstdint>
#include <filesystem>
#include <memory>

#include "server/http/subsystem_registries.h"

namespace orvo::agent {
struct ActiveAgents;
class AgentLoader;
class ProviderList;
}  // namespace orvo::agent
namespace orvo::agent::concurrency {
class ConcurrencyController;
}
namespace orvo::db {
class Store;
}
namespace orvo::qapp {
class SidecarToolRegistry;
}
namespace orvo::tools {
class SkillLoader;
class ToolRegistry;
}  // namespace orvo::tools
namespace orvo::server {
class EventHub;
struct RunStarter;
}  // namespace orvo::server

namespace orvo::server::apps {

// Discovers and starts the registry's tools in the background (nothing
// without a registry); each quarantine reaches the clients as
// "tool_quarantined" {"toolId","reason"} while the hub lives.
void start_sidecar_tool_discovery(std::shared_ptr<qapp::SidecarToolRegistry> registry, std::uint16_t port,
                                  std::weak_ptr<EventHub> hub);

class AppLifecycle;
class AppRegistry;

// What the apps start over: the running apps' registry and their lifecycle
// when earlier made (else made here), and what the lifecycle and the app API
// read.
struct AppSidecarParts {
    std::shared_ptr<AppRegistry> registry;
    std::shared_ptr<AppLifecycle> lifecycle;
    std::shared_ptr<db::Store> store;
    std::shared_ptr<EventHub> hub;
    std::shared_ptr<tools::ToolRegistry> tools;
    std::shared_ptr<tools::SkillLoader> skills;
    std::shared_ptr<agent::ActiveAgents> active_agents;
    std::shared_ptr<agent::AgentLoader> agent_loader;
    std::uint16_t server_port = 0;  // the one the app API's proxy never reaches
    std::shared_ptr<agent::ProviderList> providers;
    std::shared_ptr<agent::concurrency::ConcurrencyController> concurrency;
    std::shared_ptr<const RunStarter> runs;
};

// The lifecycle, its sidecars started on `port` below `data_dir`, and the
// app routes registered into `into`.
std::shared_ptr<AppLifecycle> start_app_sidecars(AppSidecarParts parts, std::uint16_t port,
                                                 const std::filesystem::path& data_dir, SubsystemRegistries into);
void stop_app_sidecars(const std::shared_ptr<AppLifecycle>& lifecycle);

}  // namespace orvo::server::apps
