#pragma once
// The derived members of the agent answers: pure rules over an agent's
// stored texts that never fail (every malformed piece falls back to a
// stated default), and the JSON forms of an agent row and a workflow run.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "db/agent_queries.h"
#include "db/workflow_run_queries.h"
#include "types/error.h"
#include "wire/answers.h"

namespace orvo::server {

// "api_key" -> "Api Key": "_" and "-" become spaces, the words (split at
// Unicode white space) get an upper-case first character and are joined
// with one space.
std::string humanize_label(std::string_view identifier);

// The setup form of a definition text: one field per element of its
// "inputs" array ({key, label, type, required} always; description,
// placeholder, default, options when given). [] when the text is not a
// JSON object with an "inputs" array.
//
// This reads the text itself rather than parse_agent_config's records on
// purpose: the form never fails and shows the inputs as written, where the
// records normalise them (an empty or missing label is filled in from the
// name or the key, a null default is dropped, an element or option of the
// wrong kind refuses the whole definition).
nlohmann::json input_fields(std::string_view definition_text);

// Whether a required field with a non-empty key is unset in the input
// values text (missing, null or ""; values that are not a JSON object count
// as unset). False without fields.
bool needs_setup(const nlohmann::json& fields, std::string_view input_values);

// The first "# " heading of a Markdown body (trimmed, not empty; "##" does
// not count).
std::optional<std::string> first_heading(std::string_view body);

// The window title (a non-empty text in the window settings JSON), else the
// body's first heading, else the name.
std::string display_name(const std::optional<std::string>& window_config, std::string_view body,
                         std::string_view name);

// The agent's row; NotFound when there is none.
types::Result<db::AgentRow> require_agent_row(const db::Store& store, const std::string& id);

// The agent record of a row: `isEnabled` is the stored integer and the JSON
// columns are passed on as texts.
wire::answers::AgentRow agent_record(const db::AgentRow& row);
// The same record as JSON, for the answers that are one of several shapes.
nlohmann::json agent_to_json(const db::AgentRow& row);

// The 14 members of a stored run, sorted by name, absent values as null.
nlohmann::json workflow_run_json(const db::WorkflowRun& run);

// One line of at most 120 characters (then "...") from a message: tags,
// link targets, Markdown marks and list dashes dropped, white space runs
// made one space.
std::string make_chat_preview(std::string_view text);

// "just now", "5m ago", "3h ago", "2d ago", or the UTC date as "Mar 07"
// from a week on.
std::string format_relative_time(std::int64_t updated_at, std::int64_t now);

}  // namespace orvo::server
