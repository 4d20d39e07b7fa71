// The context of one iteration: the run's token budget (computed once, from
// the run's model and the fixed part of its prompt) and this iteration's
// headrooms after the correction (raised by context overflows, set anew by
// usage reports). The memory flush, the compaction stages and the history
// window work against these headrooms.
#include <algorithm>

#include "agent/stages/stage.h"

namespace orvo::agent::stages {

ContextBudget compute_context_budget(std::optional<std::uint64_t> window, std::uint64_t fixed_overhead_tokens) {
    const std::uint64_t w = window && *window != 0 ? *window : default_context_window;
    ContextBudget b;
    b.available_budget = std::min(w > fixed_overhead_tokens ? w - fixed_overhead_tokens : 0, max_available_budget);
    b.micro_threshold = std::max<std::uint64_t>(b.available_budget > 20'000 ? b.available_budget - 20'000 : 0, 40'000);
    return b;
}

std::optional<std::uint64_t> usage_correction(const ai::TokenUsage& usage, std::uint64_t fixed_overhead_tokens,
                                              std::uint64_t message_estimate) {
    const std::uint64_t total = std::uint64_t{usage.input_tokens} + usage.cache_creation_input_tokens +
                                usage.cache_read_input_tokens;
    if (total == 0 || message_estimate == 0) return std::nullopt;
    const std::uint64_t messages = total > fixed_overhead_tokens ? total - fixed_overhead_tokens : 0;
    return messages > message_estimate ? messages - message_estimate : 0;
}

Outcome prepare_context(RunState& st, Iteration& it, const RunInput& in) {
    if (!st.context_budget) {
        std::optional<std::uint64_t> window;
        if (in.services.models && !in.resolved_model.empty())
            window = in.services.models->context_window(in.resolved_model);
        st.context_budget = compute_context_budget(window, st.fixed_overhead_tokens);
        log().debug("context budget", {{"session_id", in.session_id},
                                       {"window", window.value_or(0)},
                                       {"available_budget", st.context_budget->available_budget},
                                       {"micro_threshold", st.context_budget->micro_threshold}});
    }
    const auto less = [&](std::uint64_t v) { return v > st.context_correction ? v - st.context_correction : 0; };
    it.micro_headroom = less(st.context_budget->micro_threshold);
    it.available_headroom = less(st.context_budget->available_budget);
    return Outcome::Continue;
}

}  // namespace orvo::agent::stages
