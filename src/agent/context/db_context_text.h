#pragma once
// The database context as prompt text: identity, character, learned
// personality, communication style, user information, agent rules, tool
// notes, connected accounts, the tacit memories and the memory quick
// reference, joined by "\n\n---\n\n"; and the agent's configured inputs.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agent/context/db_context.h"

namespace orvo::agent {

// The name of the agent as the prompt shows it in place of "{agent_name}".
inline constexpr std::string_view default_agent_name = "Orvo";

// The sections of the context, "{agent_name}" replaced by `agent_name`.
// `now` (Unix seconds) dates the memories' age notes.
std::string format_db_context(const DbContext& ctx, std::string_view agent_name, std::int64_t now);

// A JSON array of strings as "- " lines; an array of objects by their
// "text", "rule" or "note" member; anything else as written.
std::string format_rules_text(std::string_view text);

// "- **key**: value" per member in key order (an empty string gives none).
std::vector<std::string> configured_input_lines(const nlohmann::json& values);

// "\n\n---\n\n# Configured Inputs\n..." for a stored input-values text that
// is a JSON object with at least one line; empty otherwise.
std::string configured_inputs_section(std::string_view input_values);

// The language line's name for a preference code ("de" -> "German
// (Deutsch)"); "English" for codes it does not know.
std::string language_name(std::string_view code);

}  // namespace orvo::agent
