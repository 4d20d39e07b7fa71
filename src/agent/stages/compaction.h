#pragma once
// compaction.cpp: the compaction stages, the history window, the digest and
// the background checkpoint.
#include "agent/stages/iteration.h"
#include "agent/stages/provider_call_state.h"
#include "agent/stages/run_context.h"
#include "agent/stages/run_core.h"
#include "agent/stages/stage_basics.h"

namespace orvo::agent::stages {

Outcome compact_history(RunCore& st, const RunContextState& context, const ProviderCallState& provider, Iteration& it,
                        const RunInput& in);

}  // namespace orvo::agent::stages
