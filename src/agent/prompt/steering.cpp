/*
 * Picks at most one steering message per call: it asks the registry's generators, keeps the
 * strongest and records the win in the run's state, which the next call reads.
 */
#include "agent/prompt/steering.h"

#include "agent/text_util.h"

namespace orvo::agent::prompt {

std::optional<std::string> run_steering(const SteeringContext& ctx, SteeringState& state) {
    return run_steering(ctx, state, steering_registry());
}

std::optional<std::string> run_steering(const SteeringContext& ctx, SteeringState& state,
                                        const std::vector<SteeringGenerator>& registry) {
    // A message used at iteration N rules out any at N + 1.
    if (state.last_injection && ctx.iteration < *state.last_injection + 2) return std::nullopt;
    const SteeringGenerator* winner = nullptr;
    std::string message;
    for (const auto& g : registry) {
        // A generator that won at iteration 4 with cooldown 3 is skipped at 5 and 6 and asked
        // again at 7.
        if (auto f = state.fired.find(g.name); f != state.fired.end() && ctx.iteration < f->second + g.cooldown) {
            continue;
        }
        auto text = g.generate(ctx);
        if (!text) continue;
        // Strictly greater, so the earlier entry keeps a tie.
        if (winner == nullptr || g.priority > winner->priority) {
            winner = &g;
            message = std::move(*text);
        }
    }
    if (winner == nullptr) return std::nullopt;
    // Only the winner is recorded; a losing generator starts no cooldown.
    state.fired[std::string(winner->name)] = ctx.iteration;
    state.last_injection = ctx.iteration;
    return wrap_system_reminder(message);
}

std::uint64_t fnv1a_64(std::string_view data) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : data) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

}  // namespace orvo::agent::prompt
