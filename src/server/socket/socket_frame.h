#pragma once
// Reading the members of a client's /ws frame: {"type": ..., "data": {...}}.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace orvo::server {

// The frame's "data" object; an empty object when it is missing or not an object.
inline const nlohmann::json& frame_data(const nlohmann::json& frame) {
    static const nlohmann::json empty = nlohmann::json::object();
    auto it = frame.find("data");
    return it != frame.end() && it->is_object() ? *it : empty;
}

// A member that is a text; nothing when it is missing or of another type.
inline std::optional<std::string> frame_text(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    if (it != object.end() && it->is_string()) return it->get<std::string>();
    return std::nullopt;
}

// A member that is the boolean true.
inline bool frame_true(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace orvo::server
