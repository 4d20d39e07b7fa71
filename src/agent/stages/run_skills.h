#pragma once
// run_skills.cpp (set-up, after the run context): the forced skill's
// instructions and the skills block of the agent's plugin dependencies.
#include "agent/stages/iteration.h"
#include "agent/stages/run_core.h"
#include "agent/stages/stage_basics.h"
#include "agent/stages/run_context.h"

namespace orvo::agent::stages {

void load_run_skills(RunCore& st, const RunContextState& context, const RunInput& in);

}  // namespace orvo::agent::stages
