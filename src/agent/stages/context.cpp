// The context of one iteration: the run's token budget (computed once, from
// the run's model and the fixed part of its prompt) and this iteration's
// headrooms after the correction (raised by context overflows, set anew by
// usage reports). The memory flush, the compaction stages and the history
// window work against these headrooms.
#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "agent/stages/context.h"
#include "tools/registry.h"

namespace orvo::agent::stages {

// Works out how many tokens of history an iteration may hold. prepare_context estimates the
// prompt's size, adds a reserve of 4000 and has compute_context_budget turn the model's window
// into two limits, which stay in the run state. Each later iteration reuses them and only
// subtracts the current st.context_correction. usage_correction derives such a correction from
// reported usage but leaves storing it to its caller.
ContextBudget compute_context_budget(std::optional<std::uint64_t> window, std::uint64_t fixed_overhead_tokens) {
    const std::uint64_t w = window && *window != 0 ? *window : default_context_window;
    ContextBudget b;
    // The comparison comes first because unsigned subtraction would wrap: an overhead above the
    // window gives 0, not a huge budget.
    b.available_budget = std::min(w > fixed_overhead_tokens ? w - fixed_overhead_tokens : 0, max_available_budget);
    // Stays 20,000 under the budget but never below 40,000: a budget of 100,000 gives 80,000, one
    // of 50,000 gives 40,000.
    b.micro_threshold = std::max<std::uint64_t>(b.available_budget > 20'000 ? b.available_budget - 20'000 : 0, 40'000);
    return b;
}

std::optional<std::uint64_t> usage_correction(const ai::TokenUsage& usage, std::uint64_t fixed_overhead_tokens,
                                              std::uint64_t message_estimate) {
    // Cached prompt tokens fill the window too, so they count; widening the first operand makes
    // the whole sum 64-bit.
    const std::uint64_t total =
        std::uint64_t{usage.input_tokens} + usage.cache_creation_input_tokens + usage.cache_read_input_tokens;
    // Empty means there is nothing to compare, unlike 0, which means the estimate was high enough.
    if (total == 0 || message_estimate == 0) return std::nullopt;
    const std::uint64_t messages = total > fixed_overhead_tokens ? total - fixed_overhead_tokens : 0;
    // With 50,000 reported, 10,000 fixed and 30,000 estimated, the correction is 10,000.
    return messages > message_estimate ? messages - message_estimate : 0;
}

std::uint64_t prompt_overhead_tokens(std::string_view system_prompt, const std::vector<tools::ToolDefinition>& tools) {
    std::uint64_t tokens = system_prompt.size() / 4;
    for (const auto& d : tools) {
        const nlohmann::json& schema = *d.input_schema;
        tokens += (d.description.size() + schema.dump().size()) / 4;
    }
    return tokens;
}

Outcome prepare_context(RunCore& st, Iteration& it, const RunInput& in) {
    if (!st.context_budget) {
        const std::uint64_t overhead = prompt_overhead_tokens(
            st.system_prompt, in.services.tool_registry ? in.services.tool_registry->list_tool_definitions()
                                                        : std::vector<tools::ToolDefinition>{});
        // Leaves room for the 4000 added below, so neither the cast nor the sum overflows 32 bits.
        constexpr std::uint64_t cap = std::numeric_limits<std::uint32_t>::max() - 4000;
        st.prompt_overhead_tokens = static_cast<std::uint32_t>(std::min(overhead, cap));
        st.fixed_overhead_tokens = st.prompt_overhead_tokens + 4000;
        std::optional<std::uint64_t> window;
        // The model the run starts on.
        const std::string& model = st.run_model;
        // Without a catalogue or model name the window stays empty, and the default window
        // applies.
        if (in.services.models && !model.empty()) window = in.services.models->context_window(model);
        st.context_budget = compute_context_budget(window, st.fixed_overhead_tokens);
        log().debug("context budget", {{"session_id", in.session_id},
                                       {"window", window.value_or(0)},
                                       {"fixed_overhead_tokens", st.fixed_overhead_tokens},
                                       {"available_budget", st.context_budget->available_budget},
                                       {"micro_threshold", st.context_budget->micro_threshold}});
    }
    // Stops at 0 instead of wrapping: a correction of 50,000 turns limits of 40,000 and 60,000
    // into 0 and 10,000.
    const auto less = [&](std::uint64_t v) { return v > st.context_correction ? v - st.context_correction : 0; };
    it.micro_headroom = less(st.context_budget->micro_threshold);
    it.available_headroom = less(st.context_budget->available_budget);
    return Outcome::Continue;
}

}  // namespace orvo::agent::stages
