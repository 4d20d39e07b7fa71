#pragma once
// The tool through which a model finds deferred tools: by exact name
// ("select:a,b"), by a required word ("+word more"), or by keywords.
#include <memory>

#include "tools/tool.h"

namespace orvo::tools {

class ToolRegistry;

// Logs the tools a search found (they are offered from the next turn on).
class ToolSearchCallRules final : public CallRules {
public:
    CallEffects after_result(const nlohmann::json& input, std::string_view content, bool is_error) const override;
};

class ToolSearchTool final : public Tool {
public:
    // Holds the registry weakly: the registry owns this tool.
    explicit ToolSearchTool(std::weak_ptr<const ToolRegistry> registry) : registry_(std::move(registry)) {}

    std::string_view name() const override { return "tool_search"; }
    std::string description() const override;
    nlohmann::json input_schema() const override;
    const CallRules& call_rules() const override { return rules_; }
    ToolResult execute(const ToolContext& ctx, nlohmann::json input) const override;

private:
    std::weak_ptr<const ToolRegistry> registry_;
    ToolSearchCallRules rules_;
};

std::shared_ptr<Tool> make_tool_search_tool(const std::shared_ptr<const ToolRegistry>& registry);

}  // namespace orvo::tools
