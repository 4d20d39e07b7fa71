#pragma once
// adaptive_limit.cpp (loop head): past max_iterations, RunEnd with
// "adaptive_limit_no_progress" after two all-failed tool iterations in a
// row or a user's stop request, else Continue.
#include "agent/stages/iteration.h"
#include "agent/stages/run_core.h"
#include "agent/stages/stage_basics.h"
#include "agent/stages/tool_pass_state.h"

namespace orvo::agent::stages {

Outcome check_adaptive_limit(RunCore& st, const ToolPassState& tools, const RunInput& in);

}  // namespace orvo::agent::stages
