#pragma once
// How a tool call reads in the chat: a present-progressive phrase while the
// tool runs ("searching the web") and a past-tense one once it finished
// ("Searched the web"). Pure; every comparison is exact and case-sensitive.
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace orvo::server {

struct ToolPhrases {
    std::string present;
    std::string past;
};

// Both phrases of one call, from its tool name and its input.
ToolPhrases tool_activity_phrase(std::string_view name, const nlohmann::json& input);

// The fixed past-tense phrase of a tool name, when the name has one.
std::optional<std::string> tool_past_phrase(std::string_view name);

// The phrase of a call that ended in an error: its present phrase with the
// first letter capitalised, then " failed" ("Creating calendar failed").
std::string failed_tool_phrase(std::string_view present);

// "using {name}" and "Used {name}", with every '_' of the name a space.
ToolPhrases generic_tool_phrase(std::string_view name);

}  // namespace orvo::server
