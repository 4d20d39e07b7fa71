#pragma once
// What a sub-agent's `pending_tasks` row keeps besides its prompt: how it
// was started ("wait", "background", "parallel") and the policies it ran
// under, so that a re-run after a restart runs under the same ones.
#include <optional>
#include <string>
#include <string_view>

#include "tools/agent_tool/subagent_orchestrator.h"

namespace orvo::agent::orchestration {

struct TaskMetadata {
    std::string mode;
    tools::SubagentInheritance inherit;
};

std::string task_metadata_json(std::string_view mode, const tools::SubagentInheritance& inherit);
// Nothing when the text is absent or does not read as such an object.
std::optional<TaskMetadata> read_task_metadata(std::optional<std::string_view> text);

}  // namespace orvo::agent::orchestration
