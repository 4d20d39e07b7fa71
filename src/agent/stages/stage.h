#pragma once
// The stages of the turn loop (agent/turn_loop.cpp keeps their order), the
// run's budgets and the state they share: each stage is a function over the
// run's shared state, the current iteration and the run's inputs, and ends
// in one Outcome. Only the agent library includes this header.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "agent/memory/run_memory.h"
#include "agent/session_store.h"
#include "agent/stages/output_limit_state.h"
#include "agent/stages/prompt_state.h"
#include "agent/stages/provider_call_state.h"
#include "agent/stages/run_context_state.h"
#include "agent/stages/tool_offer_state.h"
#include "agent/stages/tool_pass_state.h"
#include "agent/text_util.h"
#include "agent/turn_loop.h"
#include "ai/provider.h"
#include "core/json_value.h"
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

// Counters, lists and texts the stages share for the whole run, and the
// parts each stage keeps for the whole run, declared beside the stage.
struct RunState : RunContextState, ProviderCallState, ToolPassState, ToolOfferState, OutputLimitState {
    std::uint64_t iteration = 0;
    std::uint64_t iteration_hard_cap = default_hard_cap;
    std::string exit_reason = "unknown";
    std::vector<std::string> pending_reminders;
    std::vector<std::string> tool_call_names;
    std::string active_task;
    bool unattended = false;
    bool memory_writes_disabled = false;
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
};

// Values of one iteration, dropped at its end.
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

inline Outcome fail(RunState& st, std::string text) {
    st.error = std::move(text);
    return Outcome::Error;
}

inline void queue_reminder(RunState& st, std::string_view text) {
    st.pending_reminders.push_back(wrap_system_reminder(text));
}

inline void forward(const RunInput& in, RunEvent event) { (void)in.events->send(std::move(event)); }

// The stored form of a turn's tool calls: [{"id","input","name"}, ...].
std::string tool_calls_json(const std::vector<ai::ToolCall>& calls);

// run_context.cpp (set-up): the database context, the recalled memories as
// a pending reminder, and the access counts of the memories shown.
void load_run_context(RunState& st, const RunInput& in);
// What the run's memory steps (the flush, the extraction at run end) work
// for: its session, memory owner and topics, providers and embedder.
memory::RunMemory run_memory(const RunState& st, const RunInput& in);

// run_skills.cpp (set-up, after the run context): the forced skill's
// instructions and the skills block of the agent's plugin dependencies.
void load_run_skills(RunState& st, const RunInput& in);

// adaptive_limit.cpp (loop head): past max_iterations, RunEnd with
// "adaptive_limit_no_progress" after two all-failed tool iterations in a
// row or a user's stop request, else Continue.
Outcome check_adaptive_limit(RunState& st, const RunInput& in);

// request.cpp: the session's messages and the request.
Outcome load_messages(RunState& st, Iteration& it, const RunInput& in);
// context.cpp: the token budget and the headrooms of the iteration.
Outcome prepare_context(RunState& st, Iteration& it, const RunInput& in);
Outcome build_request(RunState& st, Iteration& it, const RunInput& in);
// compaction.cpp: the compaction stages, the history window, the digest and
// the background checkpoint.
Outcome compact_history(RunState& st, Iteration& it, const RunInput& in);

// tool_offer.cpp: the tools of the turn's request (sorted by name, schemas
// frozen for the run) and the deferred tools left out. Never fails.
void offer_tools(RunState& st, Iteration& it, const RunInput& in);
// output_limit.cpp: an answer without tool calls cut off at the output
// limit ("max_tokens" or "length") is asked again with 65,536 output
// tokens, then continued with at most 3 resume prompts; any other stop
// resets both.
inline constexpr std::int32_t escalated_output_tokens = 65536;
inline constexpr std::uint64_t output_recovery_budget = 3;
Outcome recover_output_limit(RunState& st, Iteration& it, const RunInput& in);

// turn_reminders.cpp: "Message sent at {local time}.", the first reminder
// of every run.
std::string message_time_text(std::int64_t unix_secs);
// After the reminders of a run's first request, for a channel other than
// the interface's own: the note that the model has its whole toolset there.
void add_channel_note(const RunState& st, Iteration& it, const RunInput& in);

// provider_call.cpp: the model-call permit, the call, the fallback order,
// the error classes and the waits before a retry.
Outcome call_provider(RunState& st, Iteration& it, const RunInput& in);
void rotate_after_stream_error(RunState& st, const RunInput& in);
// The waits before a retry of the failure `error` (its display text). A
// wait that would take the turn past the read limit plus the retry budget
// is not begun: the run ends naming that bound and the error.
Outcome wait_backoff(RunState& st, const RunInput& in, std::uint64_t occurrence, const std::string& error);
Outcome wait_before_retry(RunState& st, const RunInput& in, std::chrono::milliseconds delay, const std::string& error);
// A turn that got an answer: its waits and fault retry are cleared, and
// the partial answer of a cut stream is no longer its own.
void end_model_turn(RunState& st);
bool providers_replaced(const RunState& st, const RunInput& in);
Outcome retry_with_new_providers(RunState& st, const RunInput& in);

// stream.cpp: reading the answer's stream, passing it on as run events.
Outcome read_stream(RunState& st, Iteration& it, const RunInput& in);

// answer.cpp: the stored assistant turn and what the answer means for the run.
Outcome store_answer(RunState& st, Iteration& it, const RunInput& in);
Outcome finish_turn(RunState& st, Iteration& it, const RunInput& in);

// prompt.cpp: the run's static system prompt, built once in set-up, and the
// system text of every request with its cache breakpoints.
std::string static_system_prompt(const RunState& st, const RunInput& in);
// st.system_prompt: the static prompt for st.run_model, after the run's
// personality snippet.
void build_run_system_prompt(RunState& st, const RunInput& in);
// The prompt's inputs from the run's database context and its agent's
// record: the memory context text, the agent's name, soul, rules, persona
// and declared sections, and the user's time zone.
void take_prompt_inputs_from_context(RunState& st);
void set_system_text(const RunState& st, Iteration& it, const RunInput& in);

// run_end.cpp: the steps after the last iteration.
void run_end(RunState& st, const RunInput& in);

// model_route.cpp: the model a turn of these messages goes to (the run's
// own when it names one; else, where the user routes models, the route of
// the messages; else the first provider's own model), each iteration's
// model (the static prompt is built again when it changes) and the report
// of a failed call of that model.
std::string resolve_turn_model(const RunInput& in, const std::vector<db::ChatMessage>& messages);
std::string turn_model_reference(RunState& st, const Iteration& it, const RunInput& in);
void report_model_failure(const RunState& st, const RunInput& in);

}  // namespace orvo::agent::stages
