#pragma once
// Small text functions of the agent worker: which agent a channel message
// addresses, a heartbeat trigger's stored configuration, and an agent's
// input values filled into a trigger's text.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace orvo::agent::orchestration {

// (id, name) of the first agent whose lower-cased name occurs in the
// lower-cased text, else of the first agent; ("default", "Orvo") with none.
std::pair<std::string, std::string> pick_addressed_agent(std::string_view text,
                                                         const std::map<std::string, std::string>& agents);

struct TimeOfDay {
    int hour = 0;
    int minute = 0;
    bool operator==(const TimeOfDay&) const = default;
};

struct HeartbeatSpec {
    std::chrono::seconds interval{0};
    std::optional<std::pair<TimeOfDay, TimeOfDay>> window;
};

// "30m|", "1h30m|09:00-17:30": the interval (0 when unreadable) and the
// optional active window.
HeartbeatSpec parse_heartbeat_spec(std::string_view text);

// How a substituted value is written: as it is (a folder path), or as one
// shell word in single quotes (a command line), so that a value can never
// change what the command does.
enum class PlaceholderQuoting { raw, shell };

// Every "{{key}}" of a string member of `inputs`, keys in byte order,
// replaced by its value; other members' placeholders stay.
std::string render_input_placeholders(std::string_view text, const nlohmann::json& inputs,
                                      PlaceholderQuoting quoting = PlaceholderQuoting::raw);

// The value in single quotes, each ' inside written as '\''.
std::string shell_quote(std::string_view value);

}  // namespace orvo::agent::orchestration
