#pragma once
// The tool pass of an iteration whose answer carries tool calls: the gates
// (unreadable arguments, the pre-execute hook, the repetition guards, the
// review allow-list, the approvals), the execution of what passed, and the
// results the model reads next. Only the agent library includes this
// header.
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/stages/iteration.h"
#include "agent/stages/run_core.h"
#include "agent/stages/stage_basics.h"
#include "agent/stages/tool_pass_state.h"
#include "agent/tool_calls/tool_outcome.h"
#include "tools/tool_context.h"

namespace orvo::agent::stages {

// The spiral limit's stop texts and the guards' thresholds.
inline constexpr std::size_t identical_call_limit = 3;
inline constexpr std::uint64_t read_failure_limit = 3;
inline constexpr std::size_t call_history_size = 10;
inline constexpr std::size_t result_hash_history = 20;
inline constexpr std::size_t doc_cache_size = 5;

struct ToolPass {
    // The calls, in call order; a hook may have replaced an input (the
    // stored assistant turn keeps what the model sent).
    std::vector<ai::ToolCall> calls;
    // One slot per call, filled by a gate or by the execution.
    std::vector<std::optional<ToolOutcome>> slots;
    // The slots the execution filled, in the order the calls finished.
    std::vector<std::size_t> finished;
    tools::ToolContext context;
    // Categories approved in this pass.
    std::set<std::string> granted;
    bool cancelled = false;
};

// plan_approval.cpp: Continue when the calls may run (no plan step, or
// the plan approved); RunEnd when the user rejected it.
Outcome approve_plan(RunCore& st, Iteration& it, const RunInput& in);

// tool_pass.cpp: the whole pass, from the assistant turn's calls to the
// next iteration (or the run's end).
Outcome run_tool_pass(RunCore& st, ToolPassState& tools, Iteration& it, const RunInput& in);

// tool_gate.cpp
void refuse_unreadable_arguments(ToolPass& pass);
void apply_review_allow_list(ToolPass& pass, const RunInput& in);
void apply_approvals(RunCore& st, ToolPass& pass, const RunInput& in);

// tool_guards.cpp
void apply_repetition_guards(ToolPassState& st, ToolPass& pass, const RunInput& in);

// tool_execute.cpp: runs every call whose slot is empty; on cancellation
// the calls not started get "cancelled before execution" and
// `pass.cancelled` is set.
void execute_tool_calls(ToolPass& pass, const RunInput& in);

// tool_results.cpp: the refused calls' run events, the notes and bounds,
// the stored tool messages, and what the batch means for the run.
Outcome finish_tool_pass(RunCore& st, ToolPassState& tools, Iteration& it, ToolPass& pass, const RunInput& in);

}  // namespace orvo::agent::stages
