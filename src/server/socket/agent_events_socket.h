#pragma once
// The agent-events socket (GET /api/v1/agent/ws): a local client pushes
// events into the client event hub. Every JSON text frame is broadcast
// unchanged as one hub event, typed by its "type" member when that is a
// string, else "agent_event"; frames that are no JSON are dropped. The
// server sends nothing on it (the framework answers pings).
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "net/ws_session.h"

namespace orvo::server {

class EventHub;

// The hub event kind of a frame's value.
std::string agent_event_kind(const nlohmann::json& value);

// The connection's callbacks; `hub` may be absent (the events are lost).
net::WsCallbacks handle_agent_ws(std::shared_ptr<EventHub> hub);

}  // namespace orvo::server
