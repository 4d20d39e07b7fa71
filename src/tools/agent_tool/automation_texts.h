#pragma once
// The small conversions the `agent` tool's automation actions share: steps
// as workflow activities, a comma-separated source list, one summary line
// per automation, and the texts of a JSON array.
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "qapp/agent/agent_records.h"

namespace orvo::tools {

// One activity {"id": "step-<n>", "intent": the step} per element, counted
// from 1; an element that is not a text gets the intent "Execute step".
nlohmann::json steps_to_activities(const nlohmann::json& steps);

// The pieces between commas, each trimmed of white space; empty pieces
// stay.
std::vector<std::string> split_sources(std::string_view text);

struct AutomationSummaries {
    std::vector<std::string> lines;  // "<name> [<trigger>]", in the map's order
    bool background = false;         // a heartbeat, event, watch or folder trigger
};
AutomationSummaries automation_summaries(const std::map<std::string, qapp::agent::WorkflowBinding>& workflows);

// The elements that are texts, in order; the others are skipped.
std::vector<std::string> json_text_items(const nlohmann::json& items);

}  // namespace orvo::tools
