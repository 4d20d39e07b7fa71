#pragma once
// What one app's socket (/ws/app/<id>) passes on: the hub events that name
// the app's agent, the interface actions an app page sends for the app's
// own surfaces, and the page's own pings and actions as hub events.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.h"

namespace orvo::server::apps {

// Whether an event's data names the agent: "agentId" is its id, or
// "surfaceId" (or "surface_id") is one of its surfaces, "agent:<id>:...".
bool event_names_agent(const nlohmann::json& data, std::string_view agent_id);

// An action frame: {"type":"a2ui_action","data":{"surfaceId","name",
// "sourceComponentId","context"}}.
struct AppSocketAction {
    std::string surface_id;
    std::string name;       // "unknown" when none
    std::string component;  // may be empty
    core::JsonValue context;  // null when none
};

// The action of a text frame when it is one for a surface of `agent_id`;
// none for anything else (other frames, other agents' surfaces, an empty
// action name, bad JSON).
std::optional<AppSocketAction> read_app_socket_action(std::string_view text, std::string_view agent_id);

// A hub event an app page's frame asks for: {"type":"ping"} gives
// "app_ping" {"agentId"}; {"type":"action","name":…} gives "app_action"
// {"agentId", "name" (the frame's, any JSON value; null when absent),
// "data" (the whole frame)}. None for any other frame.
struct AppAnnouncement {
    std::string type;
    core::JsonValue data;
};
std::optional<AppAnnouncement> read_app_announcement(std::string_view text, std::string_view agent_id);

// The first frame of an app's socket: {"data":{"agentId":…},"type":"connected"}.
std::string app_socket_welcome(std::string_view agent_id);

}  // namespace orvo::server::apps
