#pragma once
// Reading the members of a client's /ws frame: {"type": ..., "data": {...}}.
// The names of the members are those of wire::frames (contract/frames.json).
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orvo::server {

// The frame's "data" object; an empty object when it is missing or not an object.
const nlohmann::json& frame_data(const nlohmann::json& frame);

// A member that is a text; nothing when it is missing or of another type.
std::optional<std::string> frame_text(const nlohmann::json& object, std::string_view name);

// A member that is the boolean true.
bool frame_true(const nlohmann::json& object, std::string_view name);

}  // namespace orvo::server
