#pragma once
// What the output-limit recovery (output_limit.cpp) keeps for the whole run.
#include <cstdint>

namespace orvo::agent::stages {

struct OutputLimitState {
    // The run asks for escalated_output_tokens after a truncated answer;
    // resume prompts sent since then.
    bool output_limit_escalated = false;
    std::uint64_t max_output_recoveries = 0;
};

}  // namespace orvo::agent::stages
