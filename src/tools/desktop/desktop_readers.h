#pragma once
// Lenient readers of the desktop resources' input members: a member that is
// absent or of another JSON type reads as its default, never as an error.
//
//   auto x = read_integer(input, "amount");        // 2.0, "3" or 2^63: none
//   auto at = read_point(input, "coordinate");     // [x, y, ...] of integers
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/platform_error.h"

namespace orvo::tools::desktop {

struct Point {
    std::int64_t x = 0;
    std::int64_t y = 0;
};

// The member's text when it is a JSON string, else "".
std::string read_text(const nlohmann::json& input, std::string_view key);
// A JSON integer within signed 64 bits; none for anything else.
std::optional<std::int64_t> read_integer(const nlohmann::json& input, std::string_view key);
// An array whose first two members are such integers; none otherwise.
std::optional<Point> read_point(const nlohmann::json& input, std::string_view key);
// Two integer members (such as `x` and `y`) as one point.
std::optional<Point> read_point_pair(const nlohmann::json& input, std::string_view x_key, std::string_view y_key);

// A failed desktop call's answer: "{prefix}{error}", or the time-out's own
// text when the call ran past its limit.
std::string desktop_error(const platform::Error& error, std::string_view prefix = "Desktop error: ");

}  // namespace orvo::tools::desktop
