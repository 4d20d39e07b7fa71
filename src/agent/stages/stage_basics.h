#pragma once
// What every stage of the turn loop shares: the clock and the log, the
// Outcome a stage ends in, the run's budgets, and the run event sender.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "agent/turn_loop.h"
#include "ai/provider.h"
#include "core/log.h"

namespace orvo::agent::stages {

using Clock = std::chrono::steady_clock;

inline const core::Logger& log() {
    static const core::Logger logger("orvo_agent::runner");
    return logger;
}

inline std::int64_t ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The run's budgets.
inline constexpr std::uint64_t overflow_budget = 2;
inline constexpr std::uint64_t transient_budget = 10;
inline constexpr std::uint64_t unavailable_budget = 5;
inline constexpr std::uint64_t empty_retry_budget = 3;
inline constexpr std::uint64_t stop_reason_retry_budget = 2;
inline constexpr std::uint64_t default_hard_cap = 200;
inline constexpr std::int32_t default_output_tokens = 16384;
inline constexpr std::int32_t budget_summary_tokens = 4096;
inline constexpr double default_temperature = 0.7;

// The window a model without a catalogue entry (or with a window of 0) gets.
inline constexpr std::uint64_t default_context_window = 80'000;
inline constexpr std::uint64_t max_available_budget = 500'000;

// The token budget of the run's context, computed once from the model's
// window and the fixed overhead: what the messages may use, and the
// threshold of the cheapest compaction stage.
struct ContextBudget {
    std::uint64_t available_budget = 0;
    std::uint64_t micro_threshold = 0;
    bool operator==(const ContextBudget&) const = default;
};
ContextBudget compute_context_budget(std::optional<std::uint64_t> window, std::uint64_t fixed_overhead_tokens);

// The estimate of the fixed part of every request: the system prompt's
// length / 4 plus, per tool, (description + compact schema) / 4.
std::uint64_t prompt_overhead_tokens(std::string_view system_prompt, const std::vector<tools::ToolDefinition>& tools);

// The context correction a usage report gives: the prompt tokens the
// provider counted (input, cache creation and cache reads) beyond the fixed
// part, less the estimate of the messages sent, never below 0; nothing (the
// correction stays) when either count is 0.
std::optional<std::uint64_t> usage_correction(const ai::TokenUsage& usage, std::uint64_t fixed_overhead_tokens,
                                              std::uint64_t message_estimate);

// Go on with the next stage, start the next iteration, end the run (the
// run-end steps follow), cancelled (return at once) or an error (the text
// in RunState::error).
enum class Outcome { Continue, NextIteration, RunEnd, Cancelled, Error };

inline void forward(const RunInput& in, RunEvent event) { (void)in.events->send(std::move(event)); }

}  // namespace orvo::agent::stages
