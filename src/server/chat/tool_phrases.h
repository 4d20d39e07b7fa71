#pragma once
// How a tool call reads in the chat: a present-progressive phrase while the
// tool runs ("searching the web") and a past-tense one once it finished
// ("Searched the web"). A tool's own phrases are its rules (`rules`: those
// of the tool the name reaches, tools/call_rules.h); every comparison is
// exact and case-sensitive.
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "tools/call_rules.h"

namespace orvo::server {

using ToolPhrases = tools::ActivityPhrases;

// Both phrases of one call, from its tool's rules, its name and its input:
// an MCP proxy's "using {server} ({tool})", the tool's own phrases, those of
// a call that names a resource and an action, the tool's fixed phrases, those
// of an old tool name, else the generic ones.
ToolPhrases tool_activity_phrase(const tools::CallRules& rules, std::string_view name, const nlohmann::json& input);

// The fixed past-tense phrase of a tool, when it has one.
std::optional<std::string> tool_past_phrase(const tools::CallRules& rules, std::string_view name);

// The phrase of a call that ended in an error: its present phrase with the
// first letter capitalised, then " failed" ("Creating calendar failed").
std::string failed_tool_phrase(std::string_view present);

// "using {name}" and "Used {name}", with every '_' of the name a space.
ToolPhrases generic_tool_phrase(std::string_view name);

}  // namespace orvo::server
