/*
 * Answers the three status routes: each handler asks the status service for its figures, copies
 * them into a wire answer and sends that as JSON. The handlers take nothing from the request, so
 * an answer depends only on the parts given at registration and on the build. Those parts are
 * passed on as plain pointers that may be null, which the service counts as none.
 */
#include "server/sessions/status_handlers.h"

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "server/http/handler_glue.h"
#include "server/sessions/status_service.h"
#include "wire/answers.h"

namespace orvo::server {

namespace {

using nlohmann::json;

net::Response list_lanes(const StatusRoutes& state) {
    wire::answers::ListLanesAnswer out;
    for (const LaneRow& l : lane_rows(state.lanes.get())) {
        // The service counts in unsigned numbers and the wire type is signed, hence the casts.
        out.lanes.push_back({.active = static_cast<std::int64_t>(l.active),
                             .concurrency = static_cast<std::int64_t>(l.concurrency),
                             .description = l.description,
                             .name = l.name,
                             .queued = static_cast<std::int64_t>(l.queued)});
    }
    return json_response(json(out));
}

net::Response agent_status(const StatusRoutes& state) {
    const AgentLoad load = agent_load(state.providers.get(), state.tools.get(), state.store.get());
    // Derived from the same load that fills the answer, so status and counts agree: an answer with
    // 0 providers says "no_providers".
    const AgentState st = agent_state(load);
    return json_response(json(wire::answers::AgentStatusAnswer{.active_tasks = load.active_tasks,
                                                               .providers = static_cast<std::int64_t>(load.providers),
                                                               .queued_tasks = load.queued_tasks,
                                                               .reason = std::string(st.reason),
                                                               .status = std::string(st.status),
                                                               .tools = static_cast<std::int64_t>(load.tools)}));
}

net::Response system_info_answer() {
    const SystemInfo info = system_info();
    return json_response(json(wire::answers::SystemInfoAnswer{
        .arch = std::string(info.arch), .os = std::string(info.os), .version = std::string(info.version)}));
}

}  // namespace

// The handlers share ownership of the parts, so these stay alive as long as a handler that uses
// them.
void register_status_handlers(StatusRoutes routes, ApiHandlers& api) {
    // Every handler below shares this one copy of the routes' parts.
    const auto shared = std::make_shared<const StatusRoutes>(std::move(routes));
    api.set("list_lanes", [state = shared](net::Request&) { return list_lanes(*state); });
    api.set("agent_status", [state = shared](net::Request&) { return agent_status(*state); });
    // Captures nothing, since the build's facts do not depend on the server's state.
    api.set("system_info", [](net::Request&) { return system_info_answer(); });
}

}  // namespace orvo::server
