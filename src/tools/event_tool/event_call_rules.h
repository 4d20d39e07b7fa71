#pragma once
// The event tool's rules for the run loop: a shell task's command is asked
// about as a command, and creating or running a shell task waits for the
// owner unless the operation policy decides.
#include "tools/call_rules.h"

namespace orvo::tools {

class EventCallRules final : public CallRules {
public:
    std::optional<std::string> shell_command(const nlohmann::json& input) const override;
    ApprovalRule approval(const ToolContext& ctx, const nlohmann::json& input) const override;
    // "checking the schedule", "Checked the schedule".
    std::optional<ActivityPhrases> fixed_phrases() const override;
};

const CallRules& event_call_rules();

}  // namespace orvo::tools
