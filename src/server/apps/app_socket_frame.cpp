#include "server/apps/app_socket_frame.h"

#include <nlohmann/json.hpp>

#include "server/socket/socket_frame.h"
#include "server/socket/socket_frame_parse.h"

namespace orvo::server::apps {

namespace {

using nlohmann::json;

bool own_surface(std::string_view surface_id, std::string_view agent_id) {
    if (agent_id.empty() || !surface_id.starts_with("agent:")) return false;
    auto rest = surface_id.substr(6);
    return rest.starts_with(agent_id) && rest.substr(agent_id.size()).starts_with(':');
}

std::optional<std::string> text_member(const json& data, const char* name) {
    auto it = data.find(name);
    if (it == data.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string surface_of(const json& data) {
    if (auto s = text_member(data, "surfaceId")) return *s;
    return text_member(data, "surface_id").value_or("");
}

}  // namespace

bool event_names_agent(const json& data, std::string_view agent_id) {
    if (!data.is_object() || agent_id.empty()) return false;
    if (auto id = text_member(data, "agentId"); id && *id == agent_id) return true;
    return own_surface(surface_of(data), agent_id);
}

std::optional<AppSocketAction> read_app_socket_action(std::string_view text, std::string_view agent_id) {
    auto frame = parse_socket_frame(text);
    if (!frame || frame_text(*frame, "type") != std::optional<std::string>("a2ui_action")) return std::nullopt;
    const json& data = frame_data(*frame);
    AppSocketAction action;
    action.surface_id = surface_of(data);
    if (!own_surface(action.surface_id, agent_id)) return std::nullopt;
    action.name = text_member(data, "name").value_or("unknown");
    // An action named by nothing says nothing the agent could act on.
    if (action.name.empty()) return std::nullopt;
    action.component = text_member(data, "sourceComponentId").value_or("");
    if (auto it = data.find("context"); it != data.end()) action.context = core::JsonValue(*it);
    return action;
}

std::optional<AppAnnouncement> read_app_announcement(std::string_view text, std::string_view agent_id) {
    auto frame = parse_socket_frame(text);
    if (!frame || !frame->is_object()) return std::nullopt;
    const auto type = frame_text(*frame, "type");
    if (type == std::optional<std::string>("ping"))
        return AppAnnouncement{"app_ping", json{{"agentId", agent_id}}};
    if (type != std::optional<std::string>("action")) return std::nullopt;
    auto name = frame->find("name");
    return AppAnnouncement{"app_action",
                           json{{"agentId", agent_id}, {"data", *frame}, {"name", name == frame->end() ? json() : *name}}};
}

std::string app_socket_welcome(std::string_view agent_id) {
    return json{{"data", {{"agentId", agent_id}}}, {"type", "connected"}}.dump();
}

}  // namespace orvo::server::apps
