#pragma once
// An agent's instruction document, AGENT.md: an optional block of YAML front
// matter between "---" lines, then the Markdown body that is the agent's
// prompt. Pure functions of the text: nothing is opened, logged or cached.
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "types/error.h"

namespace orvo::agent {

// The three front-matter keys the loader knows, and the body.
struct AgentDef {
    std::string id;
    std::string name;
    std::string description;
    std::string body;

    bool operator==(const AgentDef&) const = default;
};

// (front matter, body), each trimmed of Unicode white space. The document is
// trimmed first; without a leading "---" everything is body. After "---"
// the front matter runs to the first "\n---" (the body starts right after
// those four characters), else to the first blank line; with neither the
// front matter is empty and the body is the whole trimmed document.
std::pair<std::string, std::string> split_agent_frontmatter(std::string_view document);

// The document read into its record. A front matter that is not one YAML
// mapping of scalars under "id", "name" and "description" (each at most
// once; other keys are ignored) fails with the message
// "manifest error: agent YAML: {reader's text}".
types::Result<AgentDef> parse_agent_document(std::string_view document);

// The agent's instructions as its system prompt carries them (its persona):
// an AGENT.md without front matter unchanged; with a front matter that reads
// as a YAML mapping, one line "- **{key}**: {value}" for each entry, in
// document order, whose key is "name", "description" or "triggers" and whose
// value is a string or a sequence (its string items joined by ", "), then a
// blank line when there is a line, then the body; with any other front
// matter the body alone.
std::string agent_instructions(std::string_view agent_md);

// The entries of a front-matter text as [{"key": k, "value": v}, ...] in
// document order: strings as they are, booleans and numbers as their text,
// a sequence as an array of texts (non-text items in a diagnostic form:
// "Null", "Bool(true)", "Number(1)", "Sequence [...]", "Mapping {...}"), a
// mapping as its YAML text, null and tagged values as "". Entries whose key
// is not a string are skipped; a text that is not a YAML mapping gives [].
nlohmann::json front_matter_properties(std::string_view front_matter);

}  // namespace orvo::agent
