#pragma once
// Steering: 26 built-in generators each watch one pattern of a running agent
// (the budget running out, narrating instead of acting, repeating itself,
// ...). After a tool batch the run loop fills a SteeringContext and the
// steering pass asks the generators in registry order and keeps at most one
// message, as a system reminder for the next request. Plugins add
// directives through the "steering.generate" hook (steering_hook.h).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "agent/prompt/turn_sections.h"
#include "agent/sessions/session_store.h"

namespace orvo::agent::prompt {

struct SteeringContext {
    std::vector<ChatMessage> messages;           // oldest first
    std::vector<std::string> recent_tool_names;  // oldest first, at most 10
    std::string provider;
    std::vector<WorkTask> tasks;
    std::string user_message;
    std::string objective;
    // (FNV-1a of the name, FNV-1a of the compact JSON input, the loop's own)
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> tool_fingerprints;
    std::string presence;  // "focused", "unfocused", "away" or empty
    std::string agent_name;
    std::string session_mode;
    std::string channel;
    std::uint64_t iteration = 0;
    std::optional<std::string> quota_warning;
    std::uint64_t failed_iterations = 0;
    std::uint64_t max_iterations = 0;
    std::optional<std::string> soul;
    std::optional<std::uint16_t> blocked_status;
    bool action_only_voice = false;
    bool user_returned = false;
};

// One generator: a fixed name, priority and cooldown, and a pure rule.
struct SteeringGenerator {
    std::string_view name;
    std::uint8_t priority;
    std::uint64_t cooldown;
    std::optional<std::string> (*generate)(const SteeringContext&);
};

// The steering bookkeeping of one run; a new run starts empty.
struct SteeringState {
    std::optional<std::uint64_t> last_injection;
    std::map<std::string, std::uint64_t, std::less<>> fired;
};

// The 26 generators in their fixed order (the order they are asked in and
// the tie-break between equal priorities).
const std::vector<SteeringGenerator>& steering_registry();

// The steering pass over a registry (the built-in one by default): at most
// one message, in system-reminder form; records the winner in `state`.
std::optional<std::string> run_steering(const SteeringContext& ctx, SteeringState& state);
std::optional<std::string> run_steering(const SteeringContext& ctx, SteeringState& state,
                                        const std::vector<SteeringGenerator>& registry);

// 64-bit FNV-1a, the hash of the tool fingerprints.
std::uint64_t fnv1a_64(std::string_view data);

}  // namespace orvo::agent::prompt
