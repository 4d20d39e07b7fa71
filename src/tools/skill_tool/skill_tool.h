#pragma once
// The `skill` tool: the model lists, searches, reads and loads skills, and
// sets their secrets, through the loader; creates, changes, disables and
// deletes skill files (skill_files.h).
#include <memory>
#include <optional>
#include <string>

#include "tools/skill_tool/skill_files.h"
#include "tools/tool.h"

namespace orvo::db {
class Store;
}

namespace orvo::tools {

class SkillLoader;
class InstallServicesSlot;

// `events` carries the Inbox event of a staged learned write (may be empty);
// `cloud_api_url` is the OrvoAI API base URL of the reviews and rate
// actions (none: the built-in configuration's). The install action uses
// the running program's install services once `installs` holds them.
std::shared_ptr<Tool> make_skill_tool(std::shared_ptr<SkillLoader> loader, std::shared_ptr<db::Store> store,
                                      SkillEventSink events = {},
                                      std::optional<std::string> cloud_api_url = std::nullopt,
                                      std::shared_ptr<const InstallServicesSlot> installs = nullptr);

// Puts "[redacted]" in place of a configure call's secret `value`, for the
// stored call and the tool_start event; other inputs come back unchanged.
nlohmann::json redact_skill_tool_input(const nlohmann::json& input);
// The same for a call of any tool by name: the skill tool's secret value,
// and the os tool's keychain password ("********").
nlohmann::json redact_tool_call_input(std::string_view tool_name, const nlohmann::json& input);

}  // namespace orvo::tools
