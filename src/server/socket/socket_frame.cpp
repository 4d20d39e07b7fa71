/*
 * Reads members of a frame by looking the name up and testing the type before converting, so a
 * missing or mistyped member does not throw.
 */
#include "server/socket/socket_frame.h"

#include <nlohmann/json.hpp>

namespace orvo::server {

const nlohmann::json& frame_data(const nlohmann::json& frame) {
    // Static, because a reference to it is returned; the other result points into `frame`.
    static const nlohmann::json empty = nlohmann::json::object();
    auto it = frame.find("data");
    return it != frame.end() && it->is_object() ? *it : empty;
}

std::optional<std::string> frame_text(const nlohmann::json& object, std::string_view name) {
    auto it = object.find(name);
    if (it != object.end() && it->is_string()) return it->get<std::string>();
    return std::nullopt;
}

bool frame_true(const nlohmann::json& object, std::string_view name) {
    auto it = object.find(name);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace orvo::server
