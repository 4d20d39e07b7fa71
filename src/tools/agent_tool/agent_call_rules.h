#pragma once
// The `agent` tool's rules for the run loop: a memory store call means the
// run extracts no memories of its own after it ends, and the calls that
// change agents, memory or the cloud profile beyond the run ask the owner
// first ("always" remembered per resource and action).
#include "tools/call_rules.h"

namespace orvo::tools {

class AgentCallRules final : public CallRules {
public:
    ApprovalRule approval(const ToolContext& ctx, const nlohmann::json& input) const override;
    // A call of the memory resource's store action, refused or not.
    CallEffects after_result(const nlohmann::json& input, std::string_view content, bool is_error) const override;
    // "bot": the tool this one took over.
    std::vector<std::string_view> former_names() const override;
    // Calls stored as "bot": "[bot:{action}] N lines".
    std::optional<std::string> compaction_marker(const StoredCall& call, std::string_view content,
                                                 std::size_t line_count) const override;
};

const CallRules& agent_call_rules();

}  // namespace orvo::tools
