#pragma once
// The tool's automation items (name, schedule or other trigger, steps) as
// the "workflows" section of an agent definition.
//
//   auto section = automations_to_workflows(input["automations"]);
//   if (!section) return tool_result_error(section.error());
#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace orvo::tools {

// {"workflows": {name: binding}} for the items in order (a later item of the
// same name replaces the earlier one). Refused, naming the item and the
// accepted forms: a schedule the schedule reader cannot read (it would fall
// to its daily 09:00 default), and an event trigger without sources.
std::expected<nlohmann::json, std::string> automations_to_workflows(const nlohmann::json& items);

}  // namespace orvo::tools
