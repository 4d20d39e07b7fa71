#pragma once
// One agent activity of a run: single mode (one agent loop over the whole
// activity) or step mode (the steps one by one as tracked task items, each
// judged by a short evaluator call), and the attempts around it (a result
// already stored for a continued run is taken over; failures are retried up
// to the activity's count).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tools/tool_context.h"
#include "workflow/activity_loop.h"
#include "workflow/instructions.h"

namespace orvo::workflow {

struct ActivityStarted {
    std::string activity_id;
    std::uint64_t index = 0;
    std::uint64_t total = 0;
};

struct TaskUpdated {
    std::string list_id;
    std::string task_id;
    std::string status;
    std::int64_t seq = 0;
};

using ActivityUpdate = std::variant<ActivityStarted, TaskUpdated>;
// Receives the run's progress; never blocks the run.
using ActivityUpdateSink = std::function<void(const ActivityUpdate&)>;

// Where a run parked for an owner approval goes on.
struct ResumeState {
    std::string activity_id;
    std::optional<std::uint64_t> step_index;
    std::vector<ai::Message> messages;
    ai::ToolCall pending_tool;
};

// What every activity of one run shares.
struct RunEnvironment {
    const db::Store* store = nullptr;
    ai::ProviderHandle provider;
    std::string agent_id;
    std::string run_id;
    std::string workflow_id;
    const nlohmann::json* inputs = nullptr;
    const SkillTexts* skill_texts = nullptr;
    const ApprovalContext* approval = nullptr;
    ActivityUpdateSink updates;  // may be empty
    StreamRetryPolicy retry;
    core::CancellationToken cancel = core::CancellationToken::none();
    // The origin of the activities' tool calls.
    tools::Origin origin = tools::Origin::Workflow;
    // A continued run's completed outputs, read once when it was continued;
    // an entry is taken (and removed) the first time its activity comes up.
    std::unordered_map<std::string, std::string>* resume_outputs = nullptr;
};

// What one activity of the run is given.
struct ActivityInput {
    std::string prior_results;
    std::optional<std::string> emit_source;
    std::vector<std::shared_ptr<tools::Tool>> tools;
    // Every tool of the run, offered to this activity or not: a call of one
    // that is not offered still meets its approval rule. Empty: `tools`.
    std::vector<std::shared_ptr<tools::Tool>> run_tools;
    const ResumeState* resume = nullptr;  // only when it names this activity
};

inline constexpr std::string_view default_activity_instruction =
    "Execute this activity as defined by its type and parameters.";

// One attempt; every model call adds its tokens to `activity_tokens`.
WorkflowResult<ActivityOutput> run_activity(const Activity& activity, const ActivityInput& input,
                                            const RunEnvironment& env, std::uint32_t& activity_tokens);

// The exit reason of an evaluator's answer ("exit:<reason>"); none to proceed.
std::optional<std::string> parse_step_decision(std::string_view answer);

// The activity's outcome over its attempts (a stored completed result of
// a continued run is taken over without running anything). `attempts` is
// the number of attempts made (0 for a taken-over result).
WorkflowResult<std::string> run_activity_attempts(const Activity& activity, const ActivityInput& input,
                                                  const RunEnvironment& env, std::uint32_t& activity_tokens,
                                                  std::uint32_t& attempts);

}  // namespace orvo::workflow
