#include "server/socket/agent_events_socket.h"

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "core/log.h"
#include "server/runs/event_hub.h"

namespace orvo::server {
namespace {

const core::Logger& ws_log() {
    static const core::Logger l("orvo_server::handlers::ws");
    return l;
}

}  // namespace

std::string agent_event_kind(const nlohmann::json& value) {
    if (value.is_object()) {
        if (auto it = value.find("type"); it != value.end() && it->is_string()) return it->get<std::string>();
    }
    return "agent_event";
}

net::WsCallbacks handle_agent_ws(std::shared_ptr<EventHub> hub) {
    net::WsCallbacks cb;
    cb.on_open = [](const net::WsSessionPtr&) { ws_log().debug("agent ws connected"); };
    cb.on_message = [hub](const net::WsSessionPtr&, net::WsMessage message) {
        if (message.binary) return;
        auto value = core::parse_json(message.data);
        if (!value) return;  // not JSON: dropped
        if (!hub) return;
        std::string kind = agent_event_kind(*value);  // before the value moves
        hub->broadcast_event(std::move(kind), std::move(*value));
    };
    cb.on_close = [](const net::WsSessionPtr&, const net::WsCloseInfo&) { ws_log().debug("agent ws disconnected"); };
    return cb;
}

}  // namespace orvo::server
