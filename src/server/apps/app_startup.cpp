/*
 * Joins the apps' parts to the server at start-up and stops them at shutdown. start_app_sidecars
 * takes over or makes the lifecycle, registers the bridge over it and the app API over the
 * registry, and then lets the enabled apps start in the background. The lifecycle it returns is
 * what stop_app_sidecars needs later. Tool discovery runs apart from both and sends its quarantine
 * reports to the hub.
 */
#include "server/apps/app_startup.h"

#include <nlohmann/json.hpp>

#include "qapp/apps/sidecar_tools_startup.h"
#include "server/apps/app_api_handlers.h"
#include "server/apps/app_bridge.h"
#include "server/apps/app_lifecycle.h"
#include "server/runs/event_hub.h"
#include "wire/answers.h"

namespace orvo::server::apps {

void start_sidecar_tool_discovery(std::shared_ptr<qapp::SidecarToolRegistry> registry, std::uint16_t port,
                                  std::weak_ptr<EventHub> hub) {
    if (!registry) return;
    // The callback holds the hub weakly, so discovery does not keep it alive; a report that comes
    // after the hub is gone is dropped.
    qapp::start_sidecar_tools(std::move(registry), port,
                              [hub = std::move(hub)](const std::string& tool_id, const std::string& reason) {
                                  if (auto h = hub.lock())
                                      h->broadcast_event("tool_quarantined",
                                                         nlohmann::json(wire::answers::ToolQuarantinedFrameData{
                                                             .tool_id = tool_id, .reason = reason}));
                              });
}

std::shared_ptr<AppLifecycle> start_app_sidecars(AppSidecarParts parts, std::uint16_t port,
                                                 const std::filesystem::path& data_dir, SubsystemRegistries into) {
    // Filled in before the lifecycle is made, because a lifecycle made here and the app API must
    // share one registry.
    if (!parts.registry) parts.registry = std::make_shared<AppRegistry>();
    auto lifecycle = parts.lifecycle;
    if (!lifecycle) {
        lifecycle = std::make_shared<AppLifecycle>(AppLifecycleParts{.registry = parts.registry,
                                                                     .store = parts.store,
                                                                     .hub = parts.hub,
                                                                     .tools = parts.tools,
                                                                     .skills = parts.skills,
                                                                     .active_agents = parts.active_agents,
                                                                     .port = port,
                                                                     .data_dir = data_dir});
    }
    register_app_bridge_handler(lifecycle, into.handlers);
    // The providers and runs are moved out here, so nothing below may read them from parts.
    register_app_api_handlers({parts.store, parts.registry, parts.agent_loader, parts.server_port,
                               std::move(parts.providers), parts.concurrency, std::move(parts.runs)},
                              into.handlers);
    // Last, so that the routes are registered before this call starts an app.
    lifecycle->start_enabled_apps_in_background();
    return lifecycle;
}

void stop_app_sidecars(const std::shared_ptr<AppLifecycle>& lifecycle) {
    // A null lifecycle means there is nothing to stop.
    if (lifecycle) lifecycle->stop_all_apps();
}

}  // namespace orvo::server::apps
