/*
 * Builds the key under which a documentation action is cached; other actions get none, and calls
 * that name no server share "unknown".
 */
#include "mcp/mcp_call_rules.h"

#include <nlohmann/json.hpp>

namespace orvo::mcp {

std::optional<std::string> McpCallRules::reference_key(const nlohmann::json& input) const {
    auto action = tools::input_action_among(input, {"help", "list", "schema"});
    if (!action) return std::nullopt;
    return "mcp:" + tools::input_text(input, "server").value_or("unknown") + ":" + *action;
}

const tools::CallRules& mcp_call_rules() {
    static const McpCallRules rules;
    return rules;
}

}  // namespace orvo::mcp
