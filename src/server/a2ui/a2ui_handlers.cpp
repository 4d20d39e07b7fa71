/*
 * Serves the "agent_surfaces" route by taking the agent id from the request path and answering
 * with the manager's replay messages as compact JSON; the handler holds its own share of the
 * manager, so the manager lives as long as the route.
 */
#include "server/a2ui/a2ui_handlers.h"

#include <nlohmann/json.hpp>

#include "server/a2ui/a2ui_manager.h"
#include "server/a2ui/a2ui_messages.h"
#include "server/http/handler_glue.h"
#include "wire/answers.h"

namespace orvo::server::a2ui {

void register_a2ui_handlers(std::shared_ptr<const A2uiSurfaceManager> surfaces, ApiHandlers& api) {
    if (!surfaces) return;
    api.set("agent_surfaces", [surfaces](net::Request& req) {
        auto id = extract_path_param(req);
        if (!id) return std::move(id.error());
        const nlohmann::json body =
            wire::answers::AgentSurfacesAnswer{.messages = surfaces->surface_messages_for_agent(*id)};
        return net::Response::json(200, dump_compact(body));
    });
}

}  // namespace orvo::server::a2ui
