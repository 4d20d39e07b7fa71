#pragma once
// The model-and-tool loop of one agent activity (or one step of it): the
// conversation goes to the model, its tool calls run one after another and
// their results go back, until the model answers without tool calls. The
// loop enforces the iteration and token limits, forces continuations below
// the activity's minimum, nudges a model that repeats itself, ends on a
// blocked result or the workflow end marker, and parks the run when a
// plugin operation needs the owner's approval.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/provider.h"
#include "core/cancellation.h"
#include "tools/operations.h"
#include "tools/tool_context.h"
#include "workflow/error.h"

namespace orvo::db {
class Store;
}
namespace orvo::tools {
class Tool;
}

namespace orvo::workflow {

struct Activity;

struct ActivityCallContext {
    std::string agent_id;
    std::string run_id;
    std::string workflow_id;
    std::string activity_id;
    std::string step_index;  // decimal in step mode, else empty
};

// Who decides a plugin operation's approval: the binding and the agent's
// operation policies (absent: no gate).
struct ApprovalContext {
    std::string binding_name;
    std::optional<tools::OperationPolicy> policies;
};

struct ActivityOutput {
    std::string output;
    std::uint32_t tokens_used = 0;
};

// The provider call's own retry: a few attempts with a fixed wait.
struct StreamRetryPolicy {
    int attempts = 3;
    std::chrono::milliseconds wait{2000};
};

// What every model call of an activity needs besides the conversation.
struct LoopServices {
    const db::Store* store = nullptr;  // for the approval suspension
    ai::ProviderHandle provider;
    std::vector<std::shared_ptr<tools::Tool>> tools;
    // Whose approval rules a call meets, offered or not (a call of a tool
    // that is not offered is parked or refused by it before it is not found).
    std::vector<std::shared_ptr<tools::Tool>> rule_tools;
    std::vector<ai::ToolDefinition> definitions;
    const ApprovalContext* approval = nullptr;
    StreamRetryPolicy retry;
    // Checked before each model and tool call and while the answer streams.
    core::CancellationToken cancel = core::CancellationToken::none();
    // Workflow; Comm for runs that outside data started (events, watches).
    tools::Origin origin = tools::Origin::Workflow;
};

inline constexpr std::int32_t activity_max_tokens = 16384;
inline constexpr std::uint32_t activity_max_model_calls = 50;

WorkflowResult<ActivityOutput> run_activity_agent_loop(std::vector<ai::Message> conversation,
                                                       const ActivityCallContext& call,
                                                       std::optional<ai::ToolCall> pending_tool,
                                                       const Activity& activity, const LoopServices& services,
                                                       const std::string& system_prompt,
                                                       std::uint32_t& activity_tokens);

// The provider's stream, retrying transient failures.
ai::StreamResult stream_with_retry(ai::Provider& provider, const ai::ChatRequest& request,
                                   const StreamRetryPolicy& policy);

// "mcp__server__tool" -> "tool"; other names unchanged.
std::string strip_mcp_prefix(std::string_view name);

// The successful tool results of the newest tool message that has any,
// joined by "\n---\n" and capped at 4000 bytes.
std::string tool_results_fallback(const std::vector<ai::Message>& conversation);

// The context of a run's tool calls: its origin, session key
// "agent:{agent}:workflow:{run}" (empty without an agent), run id and
// cancellation; unattended.
tools::ToolContext workflow_tool_context(std::string_view agent_id, std::string_view run_id, tools::Origin origin,
                                         const core::CancellationToken& cancel);

// The call context as the provider's run identifiers.
ai::RunContext run_context_of(const ActivityCallContext& call);

}  // namespace orvo::workflow
