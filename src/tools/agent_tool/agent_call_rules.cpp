#include "tools/agent_tool/agent_call_rules.h"

#include <nlohmann/json.hpp>

namespace orvo::tools {

CallEffects AgentCallRules::after_result(const nlohmann::json& input, std::string_view, bool) const {
    return {.memory_stored = input_text(input, "resource") == "memory" && input_text(input, "action") == "store"};
}

const CallRules& agent_call_rules() {
    static const AgentCallRules rules;
    return rules;
}

}  // namespace orvo::tools
