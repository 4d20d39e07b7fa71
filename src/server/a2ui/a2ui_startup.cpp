#include "server/a2ui/a2ui_startup.h"

#include "server/a2ui/a2ui_catalog.h"
#include "server/a2ui/a2ui_manager.h"
#include "server/app_state.h"
#include "tools/a2ui_tool/a2ui_tool.h"
#include "tools/registry.h"

namespace orvo::server {

void start_a2ui_surfaces(AppState& state) {
    auto manager = std::make_shared<a2ui::A2uiSurfaceManager>(state.hub, state.store, a2ui::build_catalog_registry());
    manager->restore_surfaces();
    if (state.tools) state.tools->register_tool(tools::make_a2ui_tool(manager));
    state.a2ui = std::move(manager);
}

}  // namespace orvo::server
