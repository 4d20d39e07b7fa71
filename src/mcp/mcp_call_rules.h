#pragma once
// The `mcp` tool's rules for the run loop: its documentation actions are
// cached per server.
#include "tools/call_rules.h"

namespace orvo::mcp {

class McpCallRules final : public tools::CallRules {
public:
    // "mcp:{server}:{action}" for help, list and schema.
    std::optional<std::string> reference_key(const nlohmann::json& input) const override;
};

const tools::CallRules& mcp_call_rules();

}  // namespace orvo::mcp
