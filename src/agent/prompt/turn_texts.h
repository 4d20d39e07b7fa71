#pragma once
// The fixed texts of the per-turn block.
#include <string_view>

namespace orvo::agent::prompt {

extern const std::string_view tool_use_enforcement_text;
extern const std::string_view execution_guidance_text;
extern const std::string_view operational_directives_text;
// Holds "{dir}" twice: the work-documents directory.
extern const std::string_view work_documents_text;
extern const std::string_view orvoai_share_text;
// Holds "{}" four times: the channel name.
extern const std::string_view channel_routing_text;
extern const std::string_view checkpoint_head_text;
extern const std::string_view objective_tail_text;
extern const std::string_view work_tasks_head_text;

}  // namespace orvo::agent::prompt
