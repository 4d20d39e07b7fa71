/*
 * Builds the surface manager and hands the same shared object to the tool registry, the route
 * handlers and the caller. Stored surfaces are restored first, so neither the tool nor a route can
 * reach a manager that has yet to load them.
 */
#include "server/a2ui/a2ui_startup.h"

#include "server/a2ui/a2ui_catalog.h"
#include "server/a2ui/a2ui_handlers.h"
#include "server/a2ui/a2ui_manager.h"
#include "tools/a2ui_tool/a2ui_tool.h"
#include "tools/registry.h"

namespace orvo::server {

std::shared_ptr<a2ui::A2uiSurfaceManager> start_a2ui_surfaces(std::shared_ptr<EventHub> hub,
                                                              std::shared_ptr<db::Store> store,
                                                              SubsystemRegistries into) {
    auto manager = std::make_shared<a2ui::A2uiSurfaceManager>(std::move(hub), std::move(store),
                                                              a2ui::build_catalog_registry());
    manager->restore_surfaces();
    // Without a tool registry only the tool is skipped; the route handlers are registered either
    // way.
    if (into.tools) into.tools->register_tool(tools::make_a2ui_tool(manager));
    a2ui::register_a2ui_handlers(manager, into.handlers);
    return manager;
}

}  // namespace orvo::server
