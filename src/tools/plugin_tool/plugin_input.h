#pragma once
// What one call of the `plugin` tool carries, read from the model's JSON
// arguments, and the JSON Schema offered to models.
//
//   auto in = read_plugin_input(args);          // object or positional array
//   if (!in) return tool_result_error("invalid input: " + in.error());
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.h"

namespace orvo::tools::plugin {

struct PluginInput {
    std::string resource;  // the plugin slug
    std::string action = "exec";
    std::string command;
    std::map<std::string, std::string> args;  // each becomes --key value
    std::int64_t timeout = 0;                 // seconds; 0 or less: the default
    std::string query;
    std::string operation;  // a typed operation; when set, `action` is not looked at
    core::JsonValue input;  // the typed operation's fields
    std::string display;
};

// An object (keys matched exactly, others ignored) or an array read
// positionally in the field order above (at most nine elements). Text
// fields take only strings, `args` only an object of strings, `timeout`
// only an integer that fits 64 bits. The error is the reader's description.
std::expected<PluginInput, std::string> read_plugin_input(const nlohmann::json& args);

// The action the raw arguments name without reading the rest: their
// "action" member when it is a string, else "exec".
std::string_view raw_plugin_action(const nlohmann::json& args);

// The schema, with `resource` restricted to `slugs` (an empty enum included).
nlohmann::json plugin_input_schema(const std::vector<std::string>& slugs);

}  // namespace orvo::tools::plugin
