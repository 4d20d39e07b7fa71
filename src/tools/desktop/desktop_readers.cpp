/*
 * Reads strings, integers and points from a JSON input and reports whatever does not fit as empty
 * or none. The readers look a member up through one helper that tolerates an input that is not an
 * object, and the integer and point readers share one strict integer conversion. The last function
 * words a failed desktop call.
 */
#include "tools/desktop/desktop_readers.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "platform/desktop/call_worker.h"

namespace orvo::tools::desktop {

namespace {

// The pointer leads into the input and is valid only while that lives unchanged.
const nlohmann::json* member(const nlohmann::json& input, std::string_view key) {
    if (!input.is_object()) return nullptr;
    auto it = input.find(key);
    return it == input.end() ? nullptr : &*it;
}

std::optional<std::int64_t> as_integer(const nlohmann::json& v) {
    // Unsigned values are tested first because is_number_integer holds for them too, and reading
    // 2^63 as signed would turn it negative.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

}  // namespace

std::string read_text(const nlohmann::json& input, std::string_view key) {
    const auto* v = member(input, key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

std::optional<std::int64_t> read_integer(const nlohmann::json& input, std::string_view key) {
    const auto* v = member(input, key);
    return v ? as_integer(*v) : std::nullopt;
}

std::optional<Point> read_point(const nlohmann::json& input, std::string_view key) {
    const auto* v = member(input, key);
    // Further elements are ignored: [10, 20, 30] reads as (10, 20), while [10] and [10, 2.5] read
    // as none.
    if (!v || !v->is_array() || v->size() < 2) return std::nullopt;
    auto x = as_integer((*v)[0]);
    auto y = as_integer((*v)[1]);
    if (!x || !y) return std::nullopt;
    return Point{*x, *y};
}

std::optional<Point> read_point_pair(const nlohmann::json& input, std::string_view x_key, std::string_view y_key) {
    auto x = read_integer(input, x_key);
    auto y = read_integer(input, y_key);
    // One missing coordinate voids the point; it is not filled in with zero.
    if (!x || !y) return std::nullopt;
    return Point{*x, *y};
}

std::string desktop_error(const platform::Error& error, std::string_view prefix) {
    if (error.is(platform::Error::Kind::TimedOut)) return error.message();
    return std::string(prefix) + error.message();
}

}  // namespace orvo::tools::desktop
