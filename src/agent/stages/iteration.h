#pragma once
// The values of one iteration of the turn loop, dropped at its end.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/sessions/session_store.h"
#include "agent/stages/stage_basics.h"

namespace orvo::agent::stages {

struct Iteration {
    Clock::time_point started = Clock::now();
    std::vector<ChatMessage> messages;
    // The budget less the context correction, for the compaction stages and
    // the window (0 when the correction is larger).
    std::uint64_t micro_headroom = 0;
    std::uint64_t available_headroom = 0;
    ai::ChatRequest request;
    // The model-call permit, from before the provider is chosen until the
    // stream has been read to its end (or the iteration is abandoned).
    std::optional<concurrency::Permit> llm_permit;
    ai::ProviderHandle provider;
    std::string model_sent;
    Clock::time_point call_started;
    std::optional<ai::StreamReceiver> stream;
    bool first_event_seen = false;
    std::chrono::milliseconds first_event_after{0};  // since call_started
    std::string response_text;
    // As the provider reported them; a call with `invalid_input` had
    // arguments that did not parse, which the tool pass tells the model.
    std::vector<ai::ToolCall> tool_calls;
    std::vector<std::pair<std::string, std::size_t>> content_blocks;
    std::vector<ai::ThinkingBlock> thinking_blocks;
    std::optional<std::string> stream_error;
    std::optional<std::string> stop_reason;

    // ---- tool offer (tool_offer.cpp) ----
    // The deferred tools left out of this turn's offer, each with the first
    // line of its description (the on-demand listing of the system text).
    std::vector<std::pair<std::string, std::string>> on_demand_tools;

    // ---- compaction (compaction.cpp) ----
    // The estimate of the history sent after the window, and the session
    // summary standing for what the window cut (the per-turn checkpoint
    // section shows it).
    std::uint64_t sent_estimate = 0;
    std::string compaction_checkpoint;
};

}  // namespace orvo::agent::stages
