#include "server/apps/app_startup.h"

#include "server/app_state.h"
#include "server/apps/app_lifecycle.h"

namespace orvo::server::apps {

void start_app_sidecars(AppState& state, std::uint16_t port, const std::filesystem::path& data_dir) {
    if (!state.apps) state.apps = std::make_shared<AppRegistry>();
    if (!state.app_lifecycle) {
        state.app_lifecycle = std::make_shared<AppLifecycle>(AppLifecycleParts{.registry = state.apps,
                                                                               .store = state.store,
                                                                               .hub = state.hub,
                                                                               .tools = state.tools,
                                                                               .skills = state.skill_loader,
                                                                               .active_agents = state.agents.active,
                                                                               .port = port,
                                                                               .data_dir = data_dir});
    }
    state.app_lifecycle->start_enabled_apps_in_background();
}

void stop_app_sidecars(AppState& state) {
    if (state.app_lifecycle) state.app_lifecycle->stop_all_apps();
}

}  // namespace orvo::server::apps
