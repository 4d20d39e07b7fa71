/*
 * Builds the JSON that surfaces send: the message functions put a body under its part name beside
 * the version, and surface_event wraps such a message with its surface id for the hub. The
 * functions keep no state, so callers can build messages before taking locks.
 */
#include "server/a2ui/a2ui_messages.h"

#include <nlohmann/json.hpp>

#include "wire/answers.h"

namespace orvo::server::a2ui {

using nlohmann::json;

namespace {

// The result has two keys, such as {"version":"v0.9","deleteSurface":{…}}.
json message(const char* part, json body) { return json{{"version", "v0.9"}, {part, std::move(body)}}; }

}  // namespace

json create_surface_message(std::string_view surface_id, std::string_view catalog_id, const json* theme) {
    json body{{"surfaceId", surface_id}, {"catalogId", catalog_id}};
    // Without a theme the key is left out, not sent as null.
    if (theme) body["theme"] = *theme;
    return message("createSurface", std::move(body));
}

json update_components_message(std::string_view surface_id, json components) {
    return message("updateComponents", json{{"surfaceId", surface_id}, {"components", std::move(components)}});
}

json update_data_message(std::string_view surface_id, const std::optional<std::string>& path, json value) {
    json body{{"surfaceId", surface_id}, {"value", std::move(value)}};
    // Without a path the value stands for the whole data model, which is how the replay sends it.
    if (path) body["path"] = *path;
    return message("updateDataModel", std::move(body));
}

json delete_surface_message(std::string_view surface_id) {
    return message("deleteSurface", json{{"surfaceId", surface_id}});
}

json surface_event(std::string_view surface_id, json message) {
    return json(
        wire::answers::A2uiMessageFrameData{.message = std::move(message), .surface_id = std::string(surface_id)});
}

json action_status(std::string_view surface_id, std::string_view action_name, std::string_view status) {
    return json(wire::answers::A2uiActionStatusFrameData{
        .action_name = std::string(action_name), .status = std::string(status), .surface_id = std::string(surface_id)});
}

// The library's default handler throws on invalid UTF-8; replacing the bad bytes lets such text
// through to the row and the clients.
std::string dump_compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace orvo::server::a2ui
