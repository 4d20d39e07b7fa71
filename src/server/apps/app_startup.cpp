#include "server/apps/app_startup.h"

#include <nlohmann/json.hpp>

#include "agent/runner.h"
#include "qapp/apps/sidecar_tools_startup.h"
#include "server/app_state.h"
#include "server/apps/app_api_handlers.h"
#include "server/apps/app_bridge.h"
#include "server/apps/app_lifecycle.h"
#include "server/chat/chat_run.h"
#include "server/runs/event_hub.h"
#include "wire/answers.h"

namespace orvo::server::apps {

void start_sidecar_tool_discovery(std::shared_ptr<qapp::SidecarToolRegistry> registry, std::uint16_t port,
                                  std::weak_ptr<EventHub> hub) {
    if (!registry) return;
    qapp::start_sidecar_tools(std::move(registry), port,
                              [hub = std::move(hub)](const std::string& tool_id, const std::string& reason) {
                                  if (auto h = hub.lock())
                                      h->broadcast_event("tool_quarantined",
                                                         nlohmann::json(wire::answers::ToolQuarantinedFrameData{
                                                             .tool_id = tool_id, .reason = reason}));
                              });
}

void start_app_sidecars(AppState& state, std::uint16_t port, const std::filesystem::path& data_dir,
                        SubsystemRegistries into) {
    if (!state.apps) state.apps = std::make_shared<AppRegistry>();
    if (!state.app_lifecycle) {
        state.app_lifecycle = std::make_shared<AppLifecycle>(AppLifecycleParts{.registry = state.apps,
                                                                               .store = state.store,
                                                                               .hub = state.runs.hub,
                                                                               .tools = state.tools,
                                                                               .skills = state.skill_loader,
                                                                               .active_agents = state.agents.active,
                                                                               .port = port,
                                                                               .data_dir = data_dir});
    }
    register_app_bridge_handler(state.app_lifecycle, into.handlers);
    // The state's own provider list, else the runner's.
    auto providers = state.runs.providers ? state.runs.providers
                     : state.runs.runner  ? state.runs.runner->services().providers
                                          : nullptr;
    register_app_api_handlers({state.store, state.apps, state.agents.loader, state.config.Port, std::move(providers),
                               state.concurrency, std::make_shared<const RunStarter>(run_starter(state))},
                              into.handlers);
    state.app_lifecycle->start_enabled_apps_in_background();
}

void stop_app_sidecars(AppState& state) {
    if (state.app_lifecycle) state.app_lifecycle->stop_all_apps();
}

}  // namespace orvo::server::apps
