#pragma once
// output_limit.cpp: an answer without tool calls cut off at the output
// limit ("max_tokens" or "length") is asked again with 65,536 output
// tokens, then continued with at most 3 resume prompts; any other stop
// resets both.
#include <cstdint>

#include "agent/stages/iteration.h"
#include "agent/stages/run_core.h"
#include "agent/stages/stage_basics.h"

namespace orvo::agent::stages {

inline constexpr std::int32_t escalated_output_tokens = 65536;
inline constexpr std::uint64_t output_recovery_budget = 3;

// What the recovery keeps for the whole run.
struct OutputLimitState {
    // The run asks for escalated_output_tokens after a truncated answer;
    // resume prompts sent since then.
    bool output_limit_escalated = false;
    std::uint64_t max_output_recoveries = 0;
};

Outcome recover_output_limit(RunCore& st, OutputLimitState& limit, Iteration& it, const RunInput& in);

}  // namespace orvo::agent::stages
