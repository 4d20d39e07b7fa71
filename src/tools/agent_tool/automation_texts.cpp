/*
 * Converts between the JSON that automation actions receive and the plain lists, activities and
 * summary lines they work with. The functions keep no state and do not call one another, so they
 * can be used in any order. Input of an unexpected type is skipped or replaced by a default text
 * instead of being reported, which leaves validation to the callers.
 */
#include "tools/agent_tool/automation_texts.h"

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "tools/agent_tool/agent_tool.h"

namespace orvo::tools {

using nlohmann::json;

// The number counts elements, not texts, so ids match positions: ["Check mail", 5] gives step-1
// with the intent "Check mail" and step-2 with "Execute step". A null yields an empty array.
json steps_to_activities(const json& steps) {
    json out = json::array();
    std::size_t n = 0;
    for (const auto& s : steps)
        out.push_back({{"id", "step-" + std::to_string(++n)}, {"intent", s.is_string() ? s : json("Execute step")}});
    return out;
}

std::vector<std::string> split_sources(std::string_view text) {
    std::vector<std::string> out;
    // emplace_back makes an owned string from each trimmed piece, so the result does not depend on
    // the buffer behind text. "a, b,,c" gives "a", "b", "" and "c"; a caller that cannot use empty
    // names has to drop them.
    for (auto piece : core::split_at(text, ',')) out.emplace_back(core::trim_unicode(piece));
    return out;
}

AutomationSummaries automation_summaries(const std::map<std::string, qapp::agent::WorkflowBinding>& workflows) {
    AutomationSummaries out;
    for (const auto& [name, binding] : workflows) {
        out.lines.push_back(name + " [" + trigger_text(binding.trigger, false) + "]");
        // Once true, the flag stays true for the rest of the loop, so a single heartbeat among ten
        // schedules is enough. The test names the two kinds that do not count, which means a
        // trigger kind added to the variant later counts as background unless it is excluded here
        // too.
        out.background = out.background || (!std::holds_alternative<qapp::agent::ScheduleTrigger>(binding.trigger) &&
                                             !std::holds_alternative<qapp::agent::ManualTrigger>(binding.trigger));
    }
    return out;
}

// A null gives an empty list, and a lone text gives a list of one, because iterating a json scalar
// visits the value itself.
std::vector<std::string> json_text_items(const json& items) {
    std::vector<std::string> out;
    for (const auto& item : items)
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

}  // namespace orvo::tools
