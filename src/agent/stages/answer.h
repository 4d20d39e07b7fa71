#pragma once
// answer.cpp: the stored assistant turn and what the answer means for the run.
#include <string>
#include <vector>

#include "agent/stages/iteration.h"
#include "agent/stages/run_core.h"
#include "agent/stages/stage_basics.h"
#include "agent/stages/tool_pass_state.h"

namespace orvo::agent::stages {

// The stored form of a turn's tool calls: [{"id","input","name"}, ...].
std::string tool_calls_json(const std::vector<ai::ToolCall>& calls);

Outcome store_answer(RunCore& st, Iteration& it, const RunInput& in);
Outcome finish_turn(RunCore& st, ToolPassState& tools, Iteration& it, const RunInput& in);

}  // namespace orvo::agent::stages
