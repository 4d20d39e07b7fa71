#pragma once
// The core of the run's shared state: the counters, lists and texts most
// stages read and write for the whole run.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/stages/prompt_state.h"
#include "agent/stages/stage_basics.h"
#include "agent/text_util.h"

namespace orvo::agent::stages {

struct RunCore {
    std::uint64_t iteration = 0;
    std::uint64_t iteration_hard_cap = default_hard_cap;
    std::string exit_reason = "unknown";
    std::vector<std::string> pending_reminders;
    std::vector<std::string> tool_call_names;
    std::string active_task;
    bool unattended = false;
    bool memory_writes_disabled = false;
    // The run's memory owner id and its agent's declared topic slugs, for
    // the tools (set with the run's context).
    std::string tool_memory_owner;
    std::vector<std::string> tool_memory_topics;
    std::string run_id;
    std::string system_prompt;
    PromptState prompt;  // system prompt inputs and steering (prompt_state.h)
    std::string run_model;           // "provider/model", or empty
    std::string selected_provider_id;
    std::string selected_model;
    std::int64_t run_started_at = 0;
    // Estimates of the system prompt and every registered tool definition,
    // and that plus 4,000: set by the first iteration's context stage.
    std::uint32_t prompt_overhead_tokens = 0;
    std::uint32_t fixed_overhead_tokens = 0;
    std::uint64_t context_correction = 0;
    // Set by the first iteration's context stage; fixed for the run.
    std::optional<ContextBudget> context_budget;
    std::optional<std::map<std::string, std::string>> response_metadata;
    std::uint32_t total_input_tokens = 0;
    std::uint32_t total_output_tokens = 0;
    std::uint32_t last_input_tokens = 0;
    std::optional<std::string> quota_warning_text;
    bool quota_warning_sent = false;
    std::uint64_t empty_response_retries = 0;
    bool empty_after_tools_nudged = false;
    std::uint64_t consecutive_error_iterations = 0;
    std::uint64_t stop_reason_retries = 0;
    // The user's presence as the latest iteration read it.
    std::string presence_state;
    bool user_just_returned = false;
    // The text of a run that ends in Outcome::Error.
    std::string error;

    // ---- model routing (model_route.cpp) ----
    // The model reference of the latest iteration's request, as chosen
    // (the run's own, or the route of the session's messages).
    std::string turn_model_ref;

    // The agent's learning mode is "staged": the learned-skill writes of its
    // own runs wait in the owner's Inbox (read with the run's context).
    bool learned_writes_staged = false;
};

inline Outcome fail(RunCore& st, std::string text) {
    st.error = std::move(text);
    return Outcome::Error;
}

inline void queue_reminder(RunCore& st, std::string_view text) {
    st.pending_reminders.push_back(wrap_system_reminder(text));
}

}  // namespace orvo::agent::stages
