#pragma once
// The context stage (context.cpp): the token budget and the headrooms of the
// iteration.
#include "agent/stages/iteration.h"
#include "agent/stages/run_core.h"
#include "agent/stages/stage_basics.h"

namespace orvo::agent::stages {

Outcome prepare_context(RunCore& st, Iteration& it, const RunInput& in);

}  // namespace orvo::agent::stages
