// Reading a provider's answer: each stream item is kept for the stored
// turn and passed on as a run event; a cancelled or failed stream keeps
// what arrived and decides the retry.
#include "agent/stages/stage.h"

#include <cstdio>
#include <utility>

#include <nlohmann/json.hpp>

#include "agent/sessions/request_messages.h"
#include "agent/sessions/session_manager.h"
#include "tools/skill_tool/skill_tool.h"

namespace orvo::agent::stages {
namespace {

using ai::StreamEventKind;

constexpr std::string_view stream_retry_reminder =
    "Your previous response was cut off mid-stream by a connection error. Continue EXACTLY where you left off "
    "\xE2\x80\x94 do not repeat or restart.";

void on_stream_event(RunState& st, Iteration& it, const RunInput& in, ai::StreamEvent e);
void on_rate_limit(RunState& st, const RunInput& in, const ai::RateLimitInfo& info);
void save_cli_turn(Iteration& it, const RunInput& in);
Outcome on_stream_cancelled(RunState& st, Iteration& it, const RunInput& in);
bool update_partial(RunState& st, const Iteration& it, const RunInput& in);
bool save_partial_before_stream_retry(RunState& st, const Iteration& it, const RunInput& in);
Outcome on_stream_error(RunState& st, Iteration& it, const RunInput& in);

}  // namespace

Outcome read_stream(RunState& st, Iteration& it, const RunInput& in) {
    const auto idle = in.services.timings.stream_idle_timeout;
    if (in.request.cancel_token.is_cancelled()) return on_stream_cancelled(st, it, in);
    // Each item is taken on the thread that sends it (the provider's
    // reader), one at a time, while this thread waits for the end: a token
    // goes on to the run's events without another thread being woken.
    auto end = it.stream->consume_until(
        [&](ai::StreamEvent e) {
            if (!it.first_event_seen) {
                it.first_event_seen = true;
                it.first_event_after = std::chrono::milliseconds(ms_since(it.call_started));
                log().debug("[telemetry] first token received", {{"ttft_ms", ms_since(it.call_started)},
                                                                 {"iter_total_ms", ms_since(it.started)},
                                                                 {"iteration", st.iteration},
                                                                 {"session_id", in.session_id},
                                                                 {"provider", it.provider->id()},
                                                                 {"model", it.model_sent}});
            }
            on_stream_event(st, it, in, std::move(e));
        },
        in.request.cancel_token, idle);
    if (end == core::RecvError::Cancelled) return on_stream_cancelled(st, it, in);
    if (end == core::RecvError::Timeout) {
        const std::string text = "stream idle timeout: no events for " +
                                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(idle).count()) + "s";
        log().warn(text, {{"iteration", st.iteration}, {"session_id", in.session_id}});
        it.stream_error = text;
    }
    it.stream.reset();  // the stream is over; a retry must not hold it
    it.llm_permit.reset();
    // Waiting is the time until the answer began (all of it when none came).
    st.turn_wait += it.first_event_seen ? it.first_event_after : std::chrono::milliseconds(ms_since(it.call_started));
    if (!it.stream_error) {
        in.services.concurrency->clear_backpressure_after_success(std::nullopt);
        if (!it.response_text.empty() || !it.tool_calls.empty()) {
            st.transient_retries = 0;
            st.unavailable_retries = 0;
            st.overflow_retries = 0;
            end_model_turn(st);
        }
        log().debug("[telemetry] stream complete", {{"session_id", in.session_id},
                                                    {"iteration", st.iteration},
                                                    {"content_len", it.response_text.size()},
                                                    {"tool_call_count", it.tool_calls.size()},
                                                    {"has_error", false},
                                                    {"stream_ms", ms_since(it.call_started)},
                                                    {"iter_ms", ms_since(it.started)}});
        return Outcome::Continue;
    }
    return on_stream_error(st, it, in);
}

namespace {

// A provider's stream item: kept for the stored turn, and passed on to
// the run's caller as the run event of its kind.
void on_stream_event(RunState& st, Iteration& it, const RunInput& in, ai::StreamEvent e) {
    switch (e.kind) {
        case StreamEventKind::Text:
            if (it.provider->handles_tools() && !it.tool_calls.empty()) save_cli_turn(it, in);
            it.response_text += e.text;
            if (it.content_blocks.empty() || it.content_blocks.back().first != "text") {
                it.content_blocks.emplace_back("text", 0);
            }
            forward(in, TextDelta{std::move(e.text)});
            return;
        case StreamEventKind::ToolCall: {
            ToolStart start;
            if (e.tool_call) {
                log().debug("tool call received",
                            {{"session_id", in.session_id}, {"tool", e.tool_call->name}, {"tool_id", e.tool_call->id}});
                it.tool_calls.push_back(*e.tool_call);
                it.content_blocks.emplace_back("tool", it.tool_calls.size() - 1);
                start.tool_id = e.tool_call->id;
                start.name = e.tool_call->name;
                // A secret given to the skill tool never leaves in the event.
                start.input = std::make_shared<const nlohmann::json>(
                    tools::redact_tool_call_input(e.tool_call->name, *e.tool_call->input));
            }
            forward(in, std::move(start));
            return;
        }
        case StreamEventKind::ToolResult: {
            ToolResult result;
            if (e.tool_call) {
                result.tool_id = std::move(e.tool_call->id);
                result.name = std::move(e.tool_call->name);
            }
            result.content = std::move(e.text);
            result.is_error = e.error.has_value();
            forward(in, std::move(result));
            return;
        }
        case StreamEventKind::Error:
            log().warn("stream error event", {{"session_id", in.session_id}, {"error", e.error.value_or("")}});
            it.stream_error = e.error;
            return;
        case StreamEventKind::Done:
            if (e.stop_reason) it.stop_reason = e.stop_reason;
            if (e.provider_metadata) st.response_metadata = e.provider_metadata;
            return;
        case StreamEventKind::Thinking:
            if (e.thinking_block) {
                // A finished, signed block: kept for the stored turn; its
                // text already went out as deltas.
                it.thinking_blocks.push_back(*e.thinking_block);
                if (e.text.empty()) return;
            }
            log().info("received thinking block", {{"session_id", in.session_id}});
            forward(in, ThinkingDelta{std::move(e.text)});
            return;
        case StreamEventKind::Usage:
            if (!e.usage) return;  // nothing to report
            st.last_input_tokens = e.usage->input_tokens;
            st.total_input_tokens += e.usage->input_tokens;
            st.total_output_tokens += e.usage->output_tokens;
            e.usage->overhead_tokens = st.fixed_overhead_tokens;
            // The provider's own count corrects the estimates from here on.
            if (auto r = usage_correction(*e.usage, st.fixed_overhead_tokens, it.sent_estimate)) {
                st.context_correction = *r;
            }
            forward(in, UsageReport{*e.usage});
            return;
        case StreamEventKind::RateLimit:
            if (e.rate_limit) on_rate_limit(st, in, *e.rate_limit);
            return;
    }
}

void on_rate_limit(RunState& st, const RunInput& in, const ai::RateLimitInfo& info) {
    in.services.concurrency->clear_backpressure_after_success(concurrency::Headroom{info.remaining_requests});
    // The providers' records carry no retry-after yet: each record
    // clears an earlier one.
    st.retry_after.reset();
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
    // A record with the model gateway's credit figures reaches the run's
    // listeners even without a warning (they keep the latest figures); only
    // the first warning of a run carries its text.
    if (warnings.empty()) {
        if (info.session_limit || info.weekly_limit || info.free_available || info.gift_available ||
            info.credits_cents)
            forward(in, QuotaWarning{info, {}});
        return;
    }
    std::string joined;
    for (std::size_t i = 0; i < warnings.size(); ++i) joined += (i ? ". " : "") + warnings[i];
    st.quota_warning_text = joined;
    if (st.quota_warning_sent) {
        forward(in, QuotaWarning{info, {}});
        return;
    }
    st.quota_warning_sent = true;
    forward(in, QuotaWarning{info, joined});
}

void save_cli_turn(Iteration& it, const RunInput& in) {
    SessionManager& sessions = *in.services.sessions;
    auto stored = sessions.append_message(in.session_id, "assistant", it.response_text,
                                           tool_calls_json(it.tool_calls), std::nullopt, std::nullopt);
    if (stored) {
        log().debug("saved CLI turn incrementally", {{"session_id", in.session_id},
                                                     {"content_len", it.response_text.size()},
                                                     {"tool_count", it.tool_calls.size()}});
    } else {
        log().warn("failed to save CLI turn to DB",
                   {{"session_id", in.session_id}, {"error", stored.error().to_string()}});
    }
    it.response_text.clear();
    it.tool_calls.clear();
    it.content_blocks.clear();
}

Outcome on_stream_cancelled(RunState& st, Iteration& it, const RunInput& in) {
    SessionManager& sessions = *in.services.sessions;
    log().info("run cancelled during LLM stream", {{"session_id", in.session_id}});
    // A continuation of a cut stream goes into the turn's partial message.
    if (st.partial_message_id && it.tool_calls.empty()) {
        if (!it.response_text.empty() && update_partial(st, it, in)) {
            log().info("saved partial assistant message before cancel",
                       {{"session_id", in.session_id}, {"content_len", st.partial_text.size()}, {"tool_count", 0}});
        }
        return Outcome::Cancelled;
    }
    if (!it.response_text.empty() || !it.tool_calls.empty()) {
        std::optional<std::string> calls;
        if (!it.tool_calls.empty()) calls = tool_calls_json(it.tool_calls);
        auto stored = sessions.append_message(in.session_id, "assistant", it.response_text, calls, std::nullopt,
                                               std::nullopt);
        if (stored) {
            log().info("saved partial assistant message before cancel", {{"session_id", in.session_id},
                                                                           {"content_len", it.response_text.size()},
                                                                           {"tool_count", it.tool_calls.size()}});
        } else {
            log().warn("failed to save partial assistant message on cancel",
                       {{"session_id", in.session_id}, {"error", stored.error().to_string()}});
        }
    }
    return Outcome::Cancelled;
}

// The partial answer of a cut stream is kept as one assistant message of the
// turn: the first cut stores it, each later one brings that message up to
// date (a continuation that starts over replaces the text, one that goes on
// from it is added to it), so a stream that keeps breaking never leaves a
// pile of copies. The reminder asks the model to go on from there. Whether
// the text is kept (true when there was none).
bool save_partial_before_stream_retry(RunState& st, const Iteration& it, const RunInput& in) {
    SessionManager& sessions = *in.services.sessions;
    if (it.response_text.empty()) return true;
    bool kept = true;
    if (!st.partial_message_id) {
        auto stored = sessions.append_message(in.session_id, "assistant", it.response_text, std::nullopt,
                                               std::nullopt, std::nullopt);
        if (stored) {
            st.partial_message_id = stored->id;
            st.partial_text = it.response_text;
        } else {
            log().warn("failed to save partial assistant message before stream retry",
                       {{"session_id", in.session_id}, {"error", stored.error().to_string()}});
            kept = false;
        }
    } else {
        kept = update_partial(st, it, in);
    }
    queue_reminder(st, stream_retry_reminder);
    return kept;
}

// The turn's partial message brought up to date with this call's text.
bool update_partial(RunState& st, const Iteration& it, const RunInput& in) {
    std::string text =
        it.response_text.starts_with(st.partial_text) ? it.response_text : st.partial_text + it.response_text;
    if (auto updated = in.services.sessions->update_message(*st.partial_message_id, text); !updated) {
        log().warn("failed to update partial assistant message",
                   {{"session_id", in.session_id}, {"error", updated.error().to_string()}});
        return false;
    }
    st.partial_text = std::move(text);
    return true;
}

Outcome on_stream_error(RunState& st, Iteration& it, const RunInput& in) {
    const std::string text = *it.stream_error;
    log().warn("stream error: " + text);
    const ai::ProviderError e = ai::ProviderError::stream(text);
    const std::string shown = e.to_string();
    if (providers_replaced(st, in)) {
        const bool kept = save_partial_before_stream_retry(st, it, in);
        forward(in, StreamRetry{shown, 1, kept});
        return retry_with_new_providers(st, in);
    }
    const bool answered = !it.response_text.empty() || !it.tool_calls.empty();
    // Nothing of the answer within the read limit: named at once, like a
    // call that got no answer.
    if (ai::is_silent_service(e) && !answered) {
        report_model_failure(st, in);
        return fail(st, "Provider error: " + shown);
    }
    // A body that is no event stream: one more attempt, then the error.
    if (ai::is_malformed_stream(e)) {
        report_model_failure(st, in);
        if (++st.fault_retries > 1) return fail(st, "Provider error: " + shown);
        rotate_after_stream_error(st, in);
        return wait_backoff(st, in, st.fault_retries, shown,
                            StreamRetry{shown, st.fault_retries, it.response_text.empty()});
    }
    // A continuation cut again exactly where the stored partial answer
    // ends says the same once more: the service breaks off at one point,
    // and asking again changes nothing.
    if (st.partial_message_id && it.response_text == st.partial_text && it.tool_calls.empty()) {
        report_model_failure(st, in);
        return fail(st, "The model service cut its answer off at the same point twice (after " +
                            std::to_string(st.partial_text.size()) + " bytes): " + shown);
    }
    const std::string reason(ai::classify_provider_error(e));
    if (ai::is_retryable_stream_error(e)) {
        st.transient_retries += 1;
        if (st.transient_retries <= transient_budget) {
            const bool kept = save_partial_before_stream_retry(st, it, in);
            rotate_after_stream_error(st, in);
            return wait_backoff(st, in, st.transient_retries, shown, StreamRetry{shown, st.transient_retries, kept});
        }
    }
    if (reason == "rate_limit") in.services.concurrency->reduce_concurrency_on_rate_limit(st.retry_after);
    st.unavailable_retries += 1;
    if (st.unavailable_retries > unavailable_budget) {
        const std::string shown_error =
            "Service temporarily unavailable after " + std::to_string(unavailable_budget) + " retries: " + text;
        store_run_error(*in.services.sessions, in.session_id, shown_error);
        forward(in, error_event(shown_error));
        return Outcome::RunEnd;
    }
    log().warn("retryable stream error, trying next provider",
               {{"reason", reason}, {"retryable_retries", st.unavailable_retries}});
    const bool kept = save_partial_before_stream_retry(st, it, in);
    rotate_after_stream_error(st, in);
    StreamRetry notice{shown, st.unavailable_retries, kept};
    if (st.retry_after) return wait_before_retry(st, in, std::chrono::seconds(*st.retry_after), shown, notice);
    return wait_backoff(st, in, st.unavailable_retries, shown, notice);
}

}  // namespace

}  // namespace orvo::agent::stages
