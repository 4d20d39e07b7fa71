#pragma once
// The `agent` tool's rules for the run loop: a memory store call means the
// run extracts no memories of its own after it ends.
#include "tools/call_rules.h"

namespace orvo::tools {

class AgentCallRules final : public CallRules {
public:
    // A call of the memory resource's store action, refused or not.
    CallEffects after_result(const nlohmann::json& input, std::string_view content, bool is_error) const override;
};

const CallRules& agent_call_rules();

}  // namespace orvo::tools
