#pragma once
// A staged agent's learned-skill write: one `pending_writes` row for the
// owner's decision, an Inbox notification and the "notification_created"
// client event. Nothing reaches the skill folders.
#include <optional>
#include <string>

#include "tools/skill_tool/skill_files.h"

namespace orvo::tools {

struct StagedSkillWrite {
    std::string agent_id;  // the writing agent
    std::string action;    // "create", "update" or "delete"
    std::string target;    // the skill name as the call gave it
    std::optional<std::string> content;  // the whole new SKILL.md; none for delete
    std::string gist;
    std::string target_hash;  // the definition file's fingerprint now; "" for create
};

// The staging reply, or an error result when nothing could be recorded.
// After the row is in, a failed lookup or notification only logs.
ToolResult stage_learned_write(const db::Store* store, const SkillEventSink& events, const StagedSkillWrite& write);

}  // namespace orvo::tools
