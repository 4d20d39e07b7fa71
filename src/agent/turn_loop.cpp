#include "agent/turn_loop.h"

#include <chrono>
#include <utility>

#include <nlohmann/json.hpp>

#include "agent/request_messages.h"
#include "agent/session_manager.h"
#include "agent/text_util.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/text.h"
#include "core/time.h"
#include "core/uuid.h"

namespace orvo::agent {
namespace {

using Clock = std::chrono::steady_clock;
using ai::StreamEventKind;

const core::Logger& log() {
    static const core::Logger logger("orvo_agent::runner");
    return logger;
}

std::int64_t ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The system prompt of a run without an override, until the prompt builder
// fills in identity, memories and tool sections.
constexpr std::string_view plain_system_prompt = "You are a capable AI employee.";

constexpr std::uint64_t overflow_budget = 2;
constexpr std::uint64_t transient_budget = 10;
constexpr std::uint64_t unavailable_budget = 5;
constexpr std::uint64_t empty_retry_budget = 3;
constexpr std::uint64_t stop_reason_retry_budget = 2;
constexpr std::uint64_t default_hard_cap = 200;
constexpr std::int32_t default_output_tokens = 16384;
constexpr std::int32_t budget_summary_tokens = 4096;
constexpr double default_temperature = 0.7;

constexpr std::string_view keep_working_reminder =
    "You stopped early but your task is not complete. Keep working \xE2\x80\x94 use your tools to make more progress. "
    "Do not summarize or ask to continue. Take the next action.";
constexpr std::string_view process_results_reminder =
    "You just executed tool calls but returned an empty response. Please process the tool results above and "
    "continue with the task.";
constexpr std::string_view announced_calls_reminder =
    "Your previous response ended as if calling tools, but no tool calls arrived. Make the tool calls now \xE2\x80\x94 "
    "do not re-introduce the task.";
constexpr std::string_view stream_retry_reminder =
    "Your previous response was cut off mid-stream by a connection error. Continue EXACTLY where you left off "
    "\xE2\x80\x94 do not repeat or restart.";
constexpr std::string_view budget_summary_prompt =
    "You've reached the maximum number of tool-calling iterations allowed. Please provide a final response "
    "summarizing what you've found and accomplished so far, without calling any more tools.";

enum class Outcome { Continue, NextIteration, RunEnd, Cancelled, Error };

// Counters, lists and texts the stages share for the whole run.
struct RunState {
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
    std::string run_model;           // "provider/model", or empty
    std::string selected_provider_id;
    std::string selected_model;
    std::int64_t run_started_at = 0;
    std::uint32_t fixed_overhead_tokens = 0;
    std::uint64_t context_correction = 0;
    std::uint64_t provider_offset = 0;
    std::uint64_t transient_retries = 0;
    std::uint64_t unavailable_retries = 0;
    std::uint64_t overflow_retries = 0;
    std::optional<std::uint64_t> retry_after;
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
    std::optional<std::string> spiral_action;
};

// Values of one iteration, dropped at its end.
struct Iteration {
    Clock::time_point started = Clock::now();
    std::vector<ChatMessage> messages;
    ai::ChatRequest request;
    ai::ProviderHandle provider;
    std::string model_sent;
    Clock::time_point call_started;
    std::optional<ai::StreamReceiver> stream;
    bool first_event_seen = false;
    std::string response_text;
    // As the provider reported them; a call with `invalid_input` had
    // arguments that did not parse, which the tool pass tells the model.
    std::vector<ai::ToolCall> tool_calls;
    std::vector<std::pair<std::string, std::size_t>> content_blocks;
    std::vector<ai::ThinkingBlock> thinking_blocks;
    std::optional<std::string> stream_error;
    std::optional<std::string> stop_reason;
};

std::string tool_calls_json(const std::vector<ai::ToolCall>& calls) {
    auto out = nlohmann::json::array();
    for (const auto& c : calls) out.push_back({{"id", c.id}, {"input", c.input}, {"name", c.name}});
    return out.dump();
}

class TurnLoop {
public:
    explicit TurnLoop(const RunInput& input) : in_(input), sessions_(*input.services.sessions) {}

    std::expected<void, std::string> run() {
        setup();
        while (true) {
            Outcome o = head();
            if (o == Outcome::Continue) {
                Iteration it;
                o = iterate(it);
            }
            switch (o) {
                case Outcome::Continue:
                case Outcome::NextIteration:
                    continue;
                case Outcome::RunEnd:
                    run_end();
                    return {};
                case Outcome::Cancelled:
                    return {};
                case Outcome::Error:
                    return std::unexpected(error_);
            }
        }
    }

private:
    Outcome fail(std::string text) {
        error_ = std::move(text);
        return Outcome::Error;
    }

    void queue_reminder(std::string_view text) { st_.pending_reminders.push_back(wrap_system_reminder(text)); }

    // ---- set-up, once per run ----

    void setup() {
        st_.iteration_hard_cap = in_.iteration_hard_cap.value_or(std::max<std::uint64_t>(in_.max_iterations, default_hard_cap));
        st_.tool_call_names = in_.requested_tools;
        st_.unattended = in_.origin != tools::Origin::User;
        st_.memory_writes_disabled = in_.memory_writes_disabled;
        st_.run_id = in_.progress && !in_.progress->run_id.empty() ? in_.progress->run_id : core::new_uuid_v4();
        st_.run_started_at = core::now_unix();
        if (auto task = sessions_.store()->get_session_active_task(in_.session_id)) st_.active_task = *task;

        // Run context: the stored context, memories, skills and catalogues
        // join the prompt here once they are loaded; until then the prompt
        // is the override or the plain prompt.
        std::string prompt = in_.system_prompt_override.empty() ? std::string(plain_system_prompt)
                                                                : in_.system_prompt_override;
        if (in_.personality_snippet && !in_.personality_snippet->empty()) {
            prompt = *in_.personality_snippet + "\n\n" + prompt;
        }
        st_.system_prompt = std::move(prompt);
        st_.run_model = in_.resolved_model;
        if (in_.extra_reminder && !in_.extra_reminder->empty()) queue_reminder(*in_.extra_reminder);
    }

    // ---- head of every iteration ----

    Outcome head() {
        if (st_.iteration >= st_.iteration_hard_cap) return Outcome::RunEnd;
        st_.iteration += 1;
        if (in_.progress) in_.progress->iteration.store(static_cast<std::uint32_t>(st_.iteration));
        if (in_.cancel.is_cancelled()) {
            log().info("run cancelled before iteration " + std::to_string(st_.iteration),
                       {{"session_id", in_.session_id}});
            return Outcome::Cancelled;
        }
        if (in_.events->receiver_gone()) {
            log().warn("event receiver dropped \xE2\x80\x94 stopping run",
                       {{"session_id", in_.session_id}, {"iteration", st_.iteration}});
            return Outcome::Cancelled;
        }
        if (st_.iteration > in_.max_iterations && adaptive_limit_reached()) {
            st_.exit_reason = "adaptive_limit_no_progress";
            log().info("agentic loop stopping at adaptive iteration limit \xE2\x80\x94 no progress",
                       {{"last_tool", st_.tool_call_names.empty() ? std::string() : st_.tool_call_names.back()},
                        {"repeated_read_failures", ""}});
            return Outcome::RunEnd;
        }
        // The "agent.should_continue" stop hook runs here once hooks exist.
        return Outcome::Continue;
    }

    // Past max_iterations a run goes on only while it makes progress: two
    // all-failed tool iterations in a row mean none.
    bool adaptive_limit_reached() const { return st_.consecutive_error_iterations >= 2; }

    // ---- the stages of one iteration ----

    Outcome iterate(Iteration& it) {
        log().info("agentic loop iteration", {{"iteration", st_.iteration}, {"session_id", in_.session_id}});
        it.started = Clock::now();
        for (auto stage : {&TurnLoop::load_messages, &TurnLoop::prepare_context, &TurnLoop::build_request,
                           &TurnLoop::call_provider, &TurnLoop::read_stream, &TurnLoop::store_answer,
                           &TurnLoop::finish_turn}) {
            Outcome o = (this->*stage)(it);
            if (o != Outcome::Continue) return o;
        }
        return Outcome::NextIteration;
    }

    Outcome load_messages(Iteration& it) {
        auto rows = get_session_messages(sessions_, in_.session_id);
        if (!rows) return fail("failed to load messages: " + rows.error().to_string());
        // Tool-call/result pairing is repaired here once the tool pass stores results.
        it.messages = std::move(*rows);
        log().info("[telemetry] messages loaded", {{"ms", ms_since(it.started)},
                                                   {"iteration", st_.iteration},
                                                   {"session_id", in_.session_id},
                                                   {"msg_count", it.messages.size()}});
        if (auto task = sessions_.store()->get_session_active_task(in_.session_id);
            task && !task->empty() && *task != st_.active_task) {
            log().info("active_task refreshed from DB", {{"session_id", in_.session_id},
                                                          {"iteration", st_.iteration},
                                                          {"old", st_.active_task},
                                                          {"new", *task}});
            st_.active_task = *task;
        }
        if (it.messages.empty()) {
            auto chat = sessions_.lookup_chat_id(in_.session_id);
            std::string chat_id = chat ? *chat : "(unresolved, fallback=chat-" + in_.session_id + ")";
            log().warn("No messages in session \xE2\x80\x94 session_key may not have been cached",
                       {{"session_id", in_.session_id}, {"chat_id", chat_id}});
            return fail("No messages in session (session_id=" + in_.session_id + ", chat_id=" + chat_id + ")");
        }
        return Outcome::Continue;
    }

    // Token budget, memory flush, compaction stages and the history window
    // run here; with none of them in place the whole history is sent.
    Outcome prepare_context(Iteration&) { return Outcome::Continue; }

    Outcome build_request(Iteration& it) {
        // Tool offer: no tools are offered until the tool pass exists.
        const std::string& reference = st_.run_model;
        auto slash = reference.find('/');
        st_.selected_provider_id = slash == std::string::npos ? std::string() : reference.substr(0, slash);
        st_.selected_model = slash == std::string::npos ? reference : reference.substr(slash + 1);

        ai::ChatRequest& r = it.request;
        r.messages = stored_to_request_messages(it.messages);
        for (auto& reminder : st_.pending_reminders) {
            ai::Message m;
            m.role = "user";
            m.content = std::move(reminder);
            r.messages.push_back(std::move(m));
        }
        st_.pending_reminders.clear();
        r.system = st_.system_prompt;
        r.static_system = st_.system_prompt;
        r.model = st_.selected_model;
        r.run_context = ai::RunContext{in_.agent_id, st_.run_id, {}, {}, {}};
        r.temperature = default_temperature;
        r.metadata = st_.response_metadata;
        r.cancel = in_.cancel;
        r.max_tokens = default_output_tokens;
        r.enable_thinking = false;
        return Outcome::Continue;
    }

    // ---- provider call: fallback order and error classes ----

    Outcome call_provider(Iteration& it) {
        // The process-wide model-call permit is awaited here once the
        // concurrency controller exists.
        auto providers = in_.services.providers->snapshot();
        if (providers.empty()) return fail("No AI providers available");
        const std::size_t n = providers.size();
        std::size_t index = 0;
        if (st_.provider_offset != 0) {
            index = st_.provider_offset % n;
        } else if (!st_.selected_provider_id.empty()) {
            for (std::size_t i = 0; i < n; ++i) {
                if (providers[i]->id() == st_.selected_provider_id) {
                    index = i;
                    break;
                }
            }
        }
        it.provider = providers[index];
        log().info("sending request to provider", {{"iteration", st_.iteration},
                                                   {"session_id", in_.session_id},
                                                   {"provider_idx", index},
                                                   {"provider_id", it.provider->id()},
                                                   {"selected_provider_id", st_.selected_provider_id},
                                                   {"selected_model", st_.selected_model},
                                                   {"provider_count", n},
                                                   {"message_count", it.request.messages.size()},
                                                   {"tool_count", it.request.tools.size()},
                                                   {"enable_thinking", it.request.enable_thinking}});
        ai::ChatRequest copy = it.request;
        if (it.provider->id() != st_.selected_provider_id) copy.model.clear();
        it.model_sent = copy.model;
        it.call_started = Clock::now();
        auto result = it.provider->stream(copy);
        if (in_.cancel.is_cancelled()) {
            log().info("run cancelled during provider.stream() call", {{"session_id", in_.session_id}});
            return Outcome::Cancelled;
        }
        if (result) {
            log().info("[telemetry] provider stream connected", {{"iteration", st_.iteration},
                                                                 {"session_id", in_.session_id},
                                                                 {"connect_ms", ms_since(it.call_started)}});
            it.stream.emplace(std::move(*result));
            return Outcome::Continue;
        }
        return on_call_error(result.error());
    }

    static bool is_overflow(const ai::ProviderError& e) {
        using K = ai::ProviderError::Kind;
        if (e.is(K::ContextOverflow)) return true;
        if (!e.is(K::Api)) return false;
        return e.code() == "context_length_exceeded" ||
               (e.message().find("context") != std::string::npos && e.message().find("exceeded") != std::string::npos);
    }

    Outcome on_call_error(const ai::ProviderError& e) {
        using K = ai::ProviderError::Kind;
        const std::string text = e.to_string();
        log().warn("provider error", {{"iteration", st_.iteration}, {"session_id", in_.session_id}, {"error", text}});
        if (is_overflow(e)) {
            st_.overflow_retries += 1;
            if (st_.overflow_retries > overflow_budget) {
                return fail("Context overflow persisted after " + std::to_string(overflow_budget) +
                            " compaction attempts: " + text);
            }
            // A fifth of the context budget once it is known.
            st_.context_correction += 20'000;
            log().warn("context overflow: forcing reactive compaction",
                       {{"overflow_retries", st_.overflow_retries}, {"correction", st_.context_correction}});
            return Outcome::NextIteration;
        }
        if (ai::is_retryable_stream_error(e)) {
            st_.transient_retries += 1;
            if (st_.transient_retries > transient_budget) return fail("Too many transient errors: " + text);
            if (auto refused = fallback_step(text)) return fail(*refused);
            return wait_backoff(st_.transient_retries);
        }
        if (e.is(K::RateLimit) || e.is(K::Request) || e.is(K::Stream) || (e.is(K::Api) && e.retryable())) {
            st_.unavailable_retries += 1;
            if (st_.unavailable_retries > unavailable_budget) {
                return fail("Service temporarily unavailable after " + std::to_string(unavailable_budget) +
                            " retries: " + text);
            }
            if (auto refused = fallback_step(text)) return fail(*refused);
            return wait_backoff(st_.unavailable_retries);
        }
        return fail("Provider error: " + text);
    }

    // Moves to the next provider; the hosted gateway is never a fallback.
    std::optional<std::string> fallback_step(const std::string& text) {
        auto providers = in_.services.providers->snapshot();
        if (providers.size() < 2) return std::nullopt;
        const auto& next = providers[(st_.provider_offset + 1) % providers.size()];
        if (next->id() == "ravik") return "Provider error (no fallback to Ravik): " + text;
        st_.provider_offset += 1;
        return std::nullopt;
    }

    // A stream error moves on like a call error, and never onto the hosted
    // gateway: with the gateway next, the same provider is asked again.
    void rotate_after_stream_error() {
        auto providers = in_.services.providers->snapshot();
        if (providers.size() < 2) return;
        const auto& next = providers[(st_.provider_offset + 1) % providers.size()];
        if (next->id() == "ravik") return;
        st_.provider_offset += 1;
    }

    Outcome wait_backoff(std::uint64_t occurrence) {
        if (!core::sleep_for(backoff_delay(occurrence, in_.services.timings.backoff_base), in_.cancel)) {
            return Outcome::Cancelled;
        }
        return Outcome::NextIteration;
    }

    // ---- stream consumption ----

    void forward(ai::StreamEvent event) { (void)in_.events->send(std::move(event)); }

    Outcome read_stream(Iteration& it) {
        const auto idle = in_.services.timings.stream_idle_timeout;
        while (true) {
            if (in_.cancel.is_cancelled()) return on_stream_cancelled(it);
            auto next = it.stream->recv_until(in_.cancel, idle);
            if (!next) {
                if (next.error() == core::RecvError::Cancelled) return on_stream_cancelled(it);
                if (next.error() == core::RecvError::Timeout) {
                    const std::string text = "stream idle timeout: no events for " +
                                             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(idle).count()) +
                                             "s";
                    log().warn(text, {{"iteration", st_.iteration}, {"session_id", in_.session_id}});
                    it.stream_error = text;
                }
                break;
            }
            if (!it.first_event_seen) {
                it.first_event_seen = true;
                log().info("[telemetry] first token received", {{"ttft_ms", ms_since(it.call_started)},
                                                                {"iter_total_ms", ms_since(it.started)},
                                                                {"iteration", st_.iteration},
                                                                {"session_id", in_.session_id},
                                                                {"provider", it.provider->id()},
                                                                {"model", it.model_sent}});
            }
            on_stream_event(it, std::move(*next));
        }
        it.stream.reset();  // the stream is over; a retry must not hold it
        if (!it.stream_error) {
            if (!it.response_text.empty() || !it.tool_calls.empty()) {
                st_.transient_retries = 0;
                st_.unavailable_retries = 0;
                st_.overflow_retries = 0;
            }
            log().info("[telemetry] stream complete", {{"session_id", in_.session_id},
                                                       {"iteration", st_.iteration},
                                                       {"content_len", it.response_text.size()},
                                                       {"tool_call_count", it.tool_calls.size()},
                                                       {"has_error", false},
                                                       {"stream_ms", ms_since(it.call_started)},
                                                       {"iter_ms", ms_since(it.started)}});
            return Outcome::Continue;
        }
        return on_stream_error(it);
    }

    void on_stream_event(Iteration& it, ai::StreamEvent e) {
        switch (e.kind) {
            case StreamEventKind::Text:
                if (it.provider->handles_tools() && !it.tool_calls.empty()) save_cli_turn(it);
                it.response_text += e.text;
                if (it.content_blocks.empty() || it.content_blocks.back().first != "text") {
                    it.content_blocks.emplace_back("text", 0);
                }
                forward(std::move(e));
                return;
            case StreamEventKind::ToolCall:
                if (e.tool_call) {
                    log().info("tool call received", {{"session_id", in_.session_id},
                                                      {"tool", e.tool_call->name},
                                                      {"tool_id", e.tool_call->id}});
                    it.tool_calls.push_back(*e.tool_call);
                    it.content_blocks.emplace_back("tool", it.tool_calls.size() - 1);
                }
                forward(std::move(e));
                return;
            case StreamEventKind::Error:
                log().warn("stream error event", {{"session_id", in_.session_id}, {"error", e.error.value_or("")}});
                it.stream_error = e.error;
                return;
            case StreamEventKind::Done:
                if (e.stop_reason) it.stop_reason = e.stop_reason;
                if (e.provider_metadata) st_.response_metadata = e.provider_metadata;
                return;
            case StreamEventKind::Thinking:
                if (e.thinking_block) {
                    // A finished, signed block: kept for the stored turn; its
                    // text already went out as deltas.
                    it.thinking_blocks.push_back(*e.thinking_block);
                    if (e.text.empty()) return;
                    e.thinking_block.reset();
                }
                log().info("received thinking block", {{"session_id", in_.session_id}});
                forward(std::move(e));
                return;
            case StreamEventKind::Usage:
                if (e.usage) {
                    st_.last_input_tokens = e.usage->input_tokens;
                    st_.total_input_tokens += e.usage->input_tokens;
                    st_.total_output_tokens += e.usage->output_tokens;
                    e.usage->overhead_tokens = st_.fixed_overhead_tokens;
                }
                forward(std::move(e));
                return;
            case StreamEventKind::RateLimit:
                if (e.rate_limit) on_rate_limit(*e.rate_limit);
                return;
            case StreamEventKind::ApprovalRequest:
            case StreamEventKind::AskRequest:
            case StreamEventKind::PlanApproval:
            case StreamEventKind::ControlNotice:
                return;  // only the run itself sends these
            case StreamEventKind::ToolResult:
            case StreamEventKind::SubagentStart:
            case StreamEventKind::SubagentProgress:
            case StreamEventKind::SubagentComplete:
            case StreamEventKind::ToolSummary:
                forward(std::move(e));
                return;
        }
    }

    void on_rate_limit(const ai::RateLimitInfo& info) {
        // The providers' records carry no retry-after yet: each record
        // clears an earlier one.
        st_.retry_after.reset();
        std::vector<std::string> warnings;
        auto window = [&](const char* label, const std::optional<std::uint64_t>& limit,
                          const std::optional<std::uint64_t>& remaining, const std::optional<std::string>& reset) {
            if (!limit || *limit == 0 || !remaining) return;
            const std::uint64_t used = *remaining > *limit ? 0 : *limit - *remaining;
            const double percent = static_cast<double>(used) / static_cast<double>(*limit) * 100.0;
            if (percent < 80.0) return;
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.0f", percent);
            warnings.push_back(std::string(label) + buf + "% (resets at " + reset.value_or("unknown") + ")");
        };
        window("Session usage at ", info.session_limit, info.session_remaining, info.session_reset);
        window("Weekly usage at ", info.weekly_limit, info.weekly_remaining, info.weekly_reset);
        if (warnings.empty()) return;
        std::string joined;
        for (std::size_t i = 0; i < warnings.size(); ++i) joined += (i ? ". " : "") + warnings[i];
        st_.quota_warning_text = joined;
        if (st_.quota_warning_sent) return;
        st_.quota_warning_sent = true;
        ai::StreamEvent warning = ai::StreamEvent::rate_limit_event(info);
        warning.text = joined;
        forward(std::move(warning));
    }

    void save_cli_turn(Iteration& it) {
        auto stored = sessions_.append_message(in_.session_id, "assistant", it.response_text,
                                               tool_calls_json(it.tool_calls), std::nullopt, std::nullopt);
        if (stored) {
            log().debug("saved CLI turn incrementally", {{"session_id", in_.session_id},
                                                         {"content_len", it.response_text.size()},
                                                         {"tool_count", it.tool_calls.size()}});
        } else {
            log().warn("failed to save CLI turn to DB",
                       {{"session_id", in_.session_id}, {"error", stored.error().to_string()}});
        }
        it.response_text.clear();
        it.tool_calls.clear();
        it.content_blocks.clear();
    }

    Outcome on_stream_cancelled(Iteration& it) {
        log().info("run cancelled during LLM stream", {{"session_id", in_.session_id}});
        if (!it.response_text.empty() || !it.tool_calls.empty()) {
            std::optional<std::string> calls;
            if (!it.tool_calls.empty()) calls = tool_calls_json(it.tool_calls);
            auto stored = sessions_.append_message(in_.session_id, "assistant", it.response_text, calls, std::nullopt,
                                                   std::nullopt);
            if (stored) {
                log().info("saved partial assistant message before cancel", {{"session_id", in_.session_id},
                                                                               {"content_len", it.response_text.size()},
                                                                               {"tool_count", it.tool_calls.size()}});
            } else {
                log().warn("failed to save partial assistant message on cancel",
                           {{"session_id", in_.session_id}, {"error", stored.error().to_string()}});
            }
        }
        return Outcome::Cancelled;
    }

    void save_partial_before_stream_retry(const Iteration& it) {
        if (it.response_text.empty()) return;
        if (auto stored = sessions_.append_message(in_.session_id, "assistant", it.response_text, std::nullopt,
                                                   std::nullopt, std::nullopt);
            !stored) {
            log().warn("failed to save partial assistant message before stream retry",
                       {{"session_id", in_.session_id}, {"error", stored.error().to_string()}});
        }
        queue_reminder(stream_retry_reminder);
    }

    Outcome on_stream_error(Iteration& it) {
        const std::string text = *it.stream_error;
        log().warn("stream error: " + text);
        const ai::ProviderError e = ai::ProviderError::stream(text);
        const std::string reason(ai::classify_provider_error(e));
        if (ai::is_retryable_stream_error(e)) {
            st_.transient_retries += 1;
            if (st_.transient_retries <= transient_budget) {
                save_partial_before_stream_retry(it);
                rotate_after_stream_error();
                return wait_backoff(st_.transient_retries);
            }
        }
        // Lowering the model-call concurrency on "rate_limit" belongs here
        // once the concurrency controller exists.
        st_.unavailable_retries += 1;
        if (st_.unavailable_retries > unavailable_budget) {
            forward(error_event("Service temporarily unavailable after " + std::to_string(unavailable_budget) +
                                " retries: " + text));
            return Outcome::RunEnd;
        }
        log().warn("retryable stream error, trying next provider",
                   {{"reason", reason}, {"retryable_retries", st_.unavailable_retries}});
        save_partial_before_stream_retry(it);
        rotate_after_stream_error();
        if (st_.retry_after) {
            if (!core::sleep_for(std::chrono::seconds(*st_.retry_after), in_.cancel)) return Outcome::Cancelled;
            return Outcome::NextIteration;
        }
        return wait_backoff(st_.unavailable_retries);
    }

    // ---- the stored assistant turn ----

    Outcome store_answer(Iteration& it) {
        // The "message.post_receive" hook may rewrite the text here.
        const bool with_calls = !it.tool_calls.empty();
        if (it.response_text.empty() && !with_calls) return Outcome::Continue;
        nlohmann::json meta = nlohmann::json::object();
        if (it.content_blocks.size() >= 2 || (it.content_blocks.size() == 1 && it.content_blocks[0].first == "tool")) {
            auto blocks = nlohmann::json::array();
            for (const auto& [kind, index] : it.content_blocks) {
                if (kind == "text") {
                    blocks.push_back({{"type", "text"}});
                } else {
                    blocks.push_back({{"toolCallIndex", index}, {"type", "tool"}});
                }
            }
            meta["contentBlocks"] = std::move(blocks);
        }
        if (!it.thinking_blocks.empty()) meta[thinking_blocks_member] = thinking_blocks_json(it.thinking_blocks);
        std::optional<std::string> metadata;
        if (!meta.empty()) metadata = meta.dump();
        std::optional<std::string> calls;
        if (with_calls) calls = tool_calls_json(it.tool_calls);
        if (auto stored = sessions_.append_message(in_.session_id, "assistant", it.response_text, calls, std::nullopt,
                                                   metadata);
            !stored) {
            log().warn("failed to save assistant message to DB",
                       {{"session_id", in_.session_id}, {"error", stored.error().to_string()}});
        }
        // The "session.message_append" hook runs here once hooks exist.
        return Outcome::Continue;
    }

    Outcome finish_turn(Iteration& it) { return it.tool_calls.empty() ? text_answer(it) : tool_answer(it); }

    // ---- an answer without tool calls ----

    Outcome text_answer(Iteration& it) {
        // Output-limit recovery (a "length" stop) comes first here.
        if (in_.min_iterations != 0 && st_.iteration < in_.min_iterations) {
            if (in_.cancel.is_cancelled()) {
                // A cancelled run takes the cancellation exit, not the
                // normal completion with its summary and memory work.
                log().info("skipping budget continuation: run was cancelled", {{"session_id", in_.session_id}});
                return Outcome::Cancelled;
            }
            if (!it.response_text.empty()) {
                log().info("budget continuation: forcing next iteration", {{"min", in_.min_iterations}});
                queue_reminder(keep_working_reminder);
                return Outcome::NextIteration;
            }
        }
        if (core::trim_unicode(it.response_text).empty()) return empty_answer();
        st_.empty_response_retries = 0;

        // The "agent.turn" hook runs here once hooks exist.
        const bool announced = it.stop_reason && (*it.stop_reason == "tool_use" || *it.stop_reason == "tool_calls");
        if (announced && st_.stop_reason_retries < stop_reason_retry_budget) {
            st_.stop_reason_retries += 1;
            log().warn("stop_reason says tool_calls but none were parsed \xE2\x80\x94 retrying iteration",
                       {{"iteration", st_.iteration},
                        {"session_id", in_.session_id},
                        {"attempt", st_.stop_reason_retries}});
            queue_reminder(announced_calls_reminder);
            return Outcome::NextIteration;
        }
        st_.exit_reason = text_response_exit_reason(it.stop_reason);
        log().info("agentic loop complete",
                   {{"iteration", st_.iteration}, {"session_id", in_.session_id}, {"exit_reason", st_.exit_reason}});
        return Outcome::RunEnd;
    }

    Outcome empty_answer() {
        bool recent_tool = false;
        if (auto rows = get_session_messages(sessions_, in_.session_id)) {
            const std::size_t n = rows->size();
            for (std::size_t i = n > 5 ? n - 5 : 0; i < n; ++i) recent_tool = recent_tool || (*rows)[i].role == "tool";
        }
        if (recent_tool && !st_.empty_after_tools_nudged) {
            st_.empty_after_tools_nudged = true;
            log().warn("empty response after tool calls \xE2\x80\x94 nudging model to continue",
                       {{"iteration", st_.iteration}, {"session_id", in_.session_id}});
            queue_reminder(process_results_reminder);
            return Outcome::NextIteration;
        }
        if (st_.empty_response_retries < empty_retry_budget) {
            st_.empty_response_retries += 1;
            log().warn("empty response \xE2\x80\x94 retrying", {{"iteration", st_.iteration},
                                                                 {"session_id", in_.session_id},
                                                                 {"retry", st_.empty_response_retries}});
            return Outcome::NextIteration;
        }
        st_.exit_reason = "empty_response_exhausted";
        log().warn("empty response after " + std::to_string(empty_retry_budget) + " retries \xE2\x80\x94 giving up",
                   {{"iteration", st_.iteration}, {"session_id", in_.session_id}});
        (void)sessions_.append_message(in_.session_id, "assistant", "(empty)", std::nullopt, std::nullopt,
                                       std::nullopt);
        forward(text_event("(empty)"));
        return Outcome::RunEnd;
    }

    // ---- an answer with tool calls ----

    Outcome tool_answer(Iteration& it) {
        // Plan approval (iteration 1 of a plan-mode run) comes first here.
        if (it.provider->handles_tools()) {
            log().info("CLI provider handled tools via MCP", {{"session_id", in_.session_id}});
            return Outcome::RunEnd;
        }
        for (const auto& call : it.tool_calls) st_.tool_call_names.push_back(call.name);
        // The tool pass (hooks, guards, approvals, execution, stored
        // results) is not part of this build: no tools were offered, so a
        // call here is one the model made up, and the run ends rather than
        // run it without its gates.
        log().warn("tool calls not executed: no tools were offered",
                   {{"session_id", in_.session_id}, {"iteration", st_.iteration}, {"tool_count", it.tool_calls.size()}});
        return Outcome::RunEnd;
    }

    // ---- run end ----

    void run_end() {
        budget_summary();
        log().info("turn ended", {{"session_id", in_.session_id},
                                  {"exit_reason", st_.exit_reason},
                                  {"iterations", st_.iteration},
                                  {"max_iterations", in_.max_iterations}});
        // Debounced memory extraction and personality synthesis start here
        // once the memory subsystem exists.
    }

    void budget_summary() {
        if (st_.iteration < in_.max_iterations) return;
        if (st_.exit_reason.starts_with("text_response")) return;
        auto rows = get_session_messages(sessions_, in_.session_id);
        if (!rows || rows->empty() || rows->back().role != "tool") return;
        st_.exit_reason = "max_iterations_reached(" + std::to_string(st_.iteration) + "/" +
                          std::to_string(in_.max_iterations) + ")";
        log().info("budget exhausted \xE2\x80\x94 requesting summary",
                   {{"session_id", in_.session_id}, {"exit_reason", st_.exit_reason}});
        (void)sessions_.append_message(in_.session_id, "user", std::string(budget_summary_prompt), std::nullopt,
                                       std::nullopt, std::nullopt);
        // A handle of the first provider, not the list's lock, is held for
        // the stream, so a provider reload never waits on this summary.
        auto providers = in_.services.providers->snapshot();
        if (providers.empty()) return;
        ai::ChatRequest r;
        auto again = get_session_messages(sessions_, in_.session_id);
        r.messages = stored_to_request_messages(again ? *again : std::vector<ChatMessage>{});
        r.system = st_.system_prompt;
        r.static_system = st_.system_prompt;
        r.model = st_.selected_model;
        r.temperature = default_temperature;
        r.metadata = st_.response_metadata;
        r.cancel = in_.cancel.child();
        r.max_tokens = budget_summary_tokens;
        auto stream = providers.front()->stream(r);
        if (!stream) return;
        std::string summary;
        while (auto e = stream->recv()) {
            if (e->kind == StreamEventKind::Error || e->kind == StreamEventKind::Done) break;
            if (e->kind != StreamEventKind::Text) continue;
            summary += e->text;
            forward(text_event(e->text));
        }
        if (!summary.empty()) {
            (void)sessions_.append_message(in_.session_id, "assistant", summary, std::nullopt, std::nullopt,
                                           std::nullopt);
        }
    }

    const RunInput& in_;
    SessionManager& sessions_;
    RunState st_;
    std::string error_;
};

}  // namespace

std::string text_response_exit_reason(const std::optional<std::string>& stop_reason) {
    std::string out = "text_response(stop_reason=";
    if (!stop_reason) {
        out += "None";
    } else {
        out += "Some(\"";
        for (char c : *stop_reason) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += "\")";
    }
    out += ")";
    return out;
}

std::chrono::milliseconds backoff_delay(std::uint64_t occurrence, std::chrono::milliseconds base) {
    const std::uint64_t exponent = std::min<std::uint64_t>(occurrence == 0 ? 0 : occurrence - 1, 6);
    const auto base_ms = static_cast<std::uint64_t>(base.count()) << exponent;
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = since_epoch.count() < 0
                           ? 0
                           : static_cast<std::uint64_t>(
                                 std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() % 1'000'000'000);
    const std::uint64_t jitter = base_ms * (nanos % 250) / 1000;
    return std::chrono::milliseconds(base_ms + jitter);
}

std::expected<void, std::string> run_agentic_loop(const RunInput& input) { return TurnLoop(input).run(); }

}  // namespace orvo::agent
