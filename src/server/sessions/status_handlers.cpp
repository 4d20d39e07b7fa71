#include "server/sessions/status_handlers.h"

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/runner.h"
#include "server/app_state.h"
#include "server/http/handler_glue.h"
#include "server/sessions/status_service.h"

namespace orvo::server {

namespace {

using nlohmann::json;

// The state's own lists, else the runner's.
const agent::ProviderList* provider_list(const AppState& state) {
    if (state.providers) return state.providers.get();
    if (state.runner) return state.runner->services().providers.get();
    return nullptr;
}

const tools::ToolRegistry* tool_registry(const AppState& state) {
    if (state.tools) return state.tools.get();
    if (state.runner) return state.runner->services().tool_registry.get();
    return nullptr;
}

net::Response list_lanes(const AppState& state) {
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

net::Response agent_status(const AppState& state) {
    const AgentLoad load = agent_load(provider_list(state), tool_registry(state), state.store.get());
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

void register_status_handlers(const AppState& state, ApiHandlers& api) {
    // Every handler below shares this one copy of the state.
    const auto shared = std::make_shared<const AppState>(state);
    api.set("list_lanes", [state = shared](net::Request&) { return list_lanes(*state); });
    api.set("agent_status", [state = shared](net::Request&) { return agent_status(*state); });
    api.set("system_info", [](net::Request&) { return system_info_answer(); });
}

}  // namespace orvo::server
