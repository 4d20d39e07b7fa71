#pragma once
// The `agent` tool: one tool through which a model manages itself, its
// tracked work and its sub-agents. Each call names a resource and an
// action; the call is handed to that resource's handler.
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "tools/agent_tool/agent_call_rules.h"
#include "tools/agent_tool/subagent_orchestrator.h"
#include "tools/tool.h"

namespace orvo::db {
class Store;
}

namespace orvo::tools {

std::string agent_tool_description();
nlohmann::json build_agent_tool_schema();

// The resource an action names when the input gives none ("" for none).
std::string infer_resource_from_action(std::string_view action, const nlohmann::json& input);

// True for the calls that only read: task list/status, memory recall and
// search, session list/query/status/history, context summary, profile get,
// registry list/info/stats.
bool agent_input_is_read_only(const nlohmann::json& input);

class AgentTool final : public Tool {
public:
    AgentTool(std::shared_ptr<db::Store> store, std::shared_ptr<OrchestratorSlot> orchestrator)
        : store_(std::move(store)), orchestrator_(std::move(orchestrator)) {}

    std::string_view name() const override { return "agent"; }
    std::string description() const override { return agent_tool_description(); }
    nlohmann::json input_schema() const override;
    bool is_read_only(const nlohmann::json& input) const override { return agent_input_is_read_only(input); }
    const CallRules& call_rules() const override { return agent_call_rules(); }
    ToolResult execute(const ToolContext& ctx, nlohmann::json input) const override;

    const std::shared_ptr<db::Store>& store() const { return store_; }
    std::shared_ptr<SubagentOrchestrator> orchestrator() const {
        return orchestrator_ ? orchestrator_->get() : nullptr;
    }

private:
    std::shared_ptr<db::Store> store_;
    std::shared_ptr<OrchestratorSlot> orchestrator_;
};

// The task resource: sub-agents and the session's tracked steps.
ToolResult handle_task_resource(const AgentTool& tool, const nlohmann::json& input, const ToolContext& ctx);

}  // namespace orvo::tools
