// The repetition guards: a call made with the same arguments for the
// fourth time, a file whose reading failed three times, and an action that
// produced nothing new eight times (which ends the run).
#include "agent/stages/tool_pass.h"

#include <nlohmann/json.hpp>

#include "agent/tool_calls/tool_call_keys.h"

namespace orvo::agent::stages {
namespace {

std::string action_key(const ai::ToolCall& call) {
    const nlohmann::json& input = *call.input;
    std::string action;
    if (input.is_object()) {
        if (auto a = input.find("action"); a != input.end() && a->is_string()) action = a->get<std::string>();
    }
    return call.name + ":" + action;
}

}  // namespace

void apply_repetition_guards(ToolPassState& st, ToolPass& pass, const RunInput& in) {
    const std::size_t n = pass.calls.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (pass.slots[i]) continue;
        const auto& call = pass.calls[i];
        const std::uint64_t name = fnv1a64(call.name);
        const std::uint64_t input = input_hash(*call.input);
        std::size_t count = 0;
        for (const auto& e : st.call_history) count += (e.name == name && e.input == input) ? 1 : 0;
        if (count >= identical_call_limit) {
            pass.slots[i] = refused_outcome(
                call, "Blocked: " + call.name + " called with identical arguments " + std::to_string(count + 1) +
                          " times. The result will not change. Use different parameters, a different tool, or "
                          "respond with what you already know.");
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (pass.slots[i]) continue;
        const auto& call = pass.calls[i];
        auto target = call_rules_of(in.services.tool_registry.get(), call.name)->read_path(*call.input);
        if (!target) continue;
        auto it = st.read_failures.find(*target);
        if (it == st.read_failures.end() || it->second < read_failure_limit) continue;
        log().warn("blocking read after repeated failures", {{"session_id", in.session_id}, {"path", *target}});
        pass.slots[i] = refused_outcome(
            pass.calls[i],
            "Blocked: reading " + *target +
                " has failed 3 times via different methods. Stop retrying "
                "\xE2\x80\x94 tell the user the file could not be read and ask how they'd like to proceed.");
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (pass.slots[i]) continue;
        const std::string key = action_key(pass.calls[i]);
        auto it = st.spiral_counts.find(key);
        if (it == st.spiral_counts.end() || it->second < spiral_limit) continue;
        log().warn("spiral backstop: ending run after repeated action",
                   {{"session_id", in.session_id}, {"action", key}, {"limit", spiral_limit}});
        if (!st.spiral_action) st.spiral_action = key;
        ToolOutcome o = refused_outcome(pass.calls[i], "'" + key +
                                                           "' has been called 8 times this turn without "
                                                           "resolving. Report what you found so far and ask for the "
                                                           "missing detail.");
        o.terminal = true;
        pass.slots[i] = std::move(o);
    }
}

}  // namespace orvo::agent::stages
