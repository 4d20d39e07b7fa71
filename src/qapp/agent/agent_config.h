#pragma once
// The one reader of an agent definition, parse_agent_config, and its one
// writer, write_agent_config_json.
//
// Reading takes two stages. The strict stage reads the text straight into
// an AgentConfig. When that fails for any reason, the lenient stage parses
// the text into a generic value (a repeated member keeps its later value),
// converts all but "workflows", and then converts each binding of
// "workflows" on its own in byte order of the names: a binding that does not
// convert is dropped with the warning "skipping workflow with invalid
// schema". Then empty input keys and labels are filled in and the rules
// the records cannot express are checked (event triggers without sources,
// repeated activity ids, memory topics); unqualified skill references are
// only warned about.
//
//   auto config = parse_agent_config(text);
//   if (!config) log.warn("failed to load user agent", {{"error", config.error().display()}});
#include <string>
#include <string_view>

#include "qapp/agent/agent_records.h"
#include "qapp/qapp_error.h"

namespace orvo::qapp::agent {

// The definition, or a Manifest error ("agent.json: ..." for text that is
// not a definition, else the text of the first rule broken).
QappResult<AgentConfig> parse_agent_config(std::string_view text);

// The compact written form; every record writes its keys in declaration
// order. Reading it back gives the same definition.
std::string write_agent_config_json(const AgentConfig& config);

// The label made from an input's name or key: "_" and "-" become spaces,
// and each word its first character in full upper case ("api_key" gives
// "Api Key", "straße" gives "Straße", "ßig" gives "SSig").
std::string input_label(std::string_view source);

// True for "SKIL-..." and "@org/skills/name" (with an optional "@version").
bool is_qualified_skill_ref(std::string_view ref);

}  // namespace orvo::qapp::agent
