#include "server/sessions/status_handlers.h"

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "server/http/handler_glue.h"
#include "server/sessions/status_service.h"

namespace orvo::server {

namespace {

using nlohmann::json;

net::Response list_lanes(const StatusRoutes& state) {
    json lanes = json::array();
    for (const LaneRow& l : lane_rows(state.lanes.get())) {
        lanes.push_back(json{{"active", l.active},
                             {"concurrency", l.concurrency},
                             {"description", l.description},
                             {"name", l.name},
                             {"queued", l.queued}});
    }
    return json_response(json{{"lanes", std::move(lanes)}});
}

net::Response agent_status(const StatusRoutes& state) {
    const AgentLoad load = agent_load(state.providers.get(), state.tools.get(), state.store.get());
    const AgentState st = agent_state(load);
    return json_response(json{{"activeTasks", load.active_tasks},
                              {"providers", load.providers},
                              {"queuedTasks", load.queued_tasks},
                              {"reason", std::string(st.reason)},
                              {"status", std::string(st.status)},
                              {"tools", load.tools}});
}

net::Response system_info_answer() {
    const SystemInfo info = system_info();
    return json_response(
        json{{"arch", std::string(info.arch)}, {"os", std::string(info.os)}, {"version", std::string(info.version)}});
}

}  // namespace

void register_status_handlers(StatusRoutes routes, ApiHandlers& api) {
    // Every handler below shares this one copy of the routes' parts.
    const auto shared = std::make_shared<const StatusRoutes>(std::move(routes));
    api.set("list_lanes", [state = shared](net::Request&) { return list_lanes(*state); });
    api.set("agent_status", [state = shared](net::Request&) { return agent_status(*state); });
    api.set("system_info", [](net::Request&) { return system_info_answer(); });
}

}  // namespace orvo::server
