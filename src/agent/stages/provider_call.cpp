// The provider call of one iteration: which provider, what a failed call
// means (overflow, transient, unavailable, fatal) and the wait before a retry.
#include "agent/stages/stage.h"

#include <utility>

#include "agent/input/image_descriptions.h"
#include "agent/input/image_text.h"
#include "agent/memory/recent_keys.h"
#include "agent/sessions/session_manager.h"
#include "config/models.h"
#include "core/waitable.h"

namespace orvo::agent::stages {
namespace {

bool is_overflow(const ai::ProviderError& e);
void describe_images_for(ai::ChatRequest& request, const std::vector<ai::ProviderHandle>& providers,
                         const RunState& st);
Outcome on_call_error(RunState& st, const RunInput& in, const ai::ProviderError& e);
std::optional<std::string> fallback_step(RunState& st, const RunInput& in, const std::string& text);

}  // namespace

Outcome call_provider(RunState& st, Iteration& it, const RunInput& in) {
    const auto wait_started = Clock::now();
    auto permit = in.services.concurrency->acquire_llm_permit(in.request.cancel_token);
    if (!permit) {
        log().info("run cancelled waiting for LLM permit", {{"session_id", in.session_id}});
        return Outcome::Cancelled;
    }
    it.llm_permit = std::move(*permit);
    if (const auto waited = ms_since(wait_started); waited >= 6) {
        log().info("[telemetry] LLM permit wait",
                   {{"ms", waited}, {"iteration", st.iteration}, {"session_id", in.session_id}});
    }
    auto [providers, generation] = in.services.providers->versioned_snapshot();
    st.call_generation = generation;
    if (providers.empty()) return fail(st, "No AI providers available");
    const std::size_t n = providers.size();
    // The profile the run's model reference names (the first of its type).
    std::size_t selected = n;
    if (!st.selected_provider_id.empty()) {
        for (std::size_t i = 0; i < n; ++i) {
            if (providers[i]->id() == st.selected_provider_id) {
                selected = i;
                break;
            }
        }
    }
    std::size_t index = 0;
    if (st.provider_offset != 0) {
        index = st.provider_offset % n;
    } else if (selected < n) {
        index = selected;
    }
    it.provider = providers[index];
    log().debug("sending request to provider", {{"iteration", st.iteration},
                                                {"session_id", in.session_id},
                                                {"provider_idx", index},
                                                {"provider_id", it.provider->id()},
                                                {"selected_provider_id", st.selected_provider_id},
                                                {"selected_model", st.selected_model},
                                                {"provider_count", n},
                                                {"message_count", it.request.messages.size()},
                                                {"tool_count", it.request.tools.size()},
                                                {"enable_thinking", it.request.enable_thinking}});
    ai::ChatRequest copy = it.request;
    // The model belongs to the profile that was chosen: any other one, even
    // of the same provider type (another service, another base URL), is
    // asked for its own model.
    if (selected >= n || it.provider != providers[selected]) copy.model.clear();
    if (!it.provider->supports_images()) describe_images_for(copy, providers, st);
    it.model_sent = copy.model;
    it.call_started = Clock::now();
    auto result = it.provider->stream(copy);
    if (in.request.cancel_token.is_cancelled()) {
        log().info("run cancelled during provider.stream() call", {{"session_id", in.session_id}});
        return Outcome::Cancelled;
    }
    if (!result) st.turn_wait += std::chrono::milliseconds(ms_since(it.call_started));
    if (result) {
        log().debug(
            "[telemetry] provider stream connected",
            {{"iteration", st.iteration}, {"session_id", in.session_id}, {"connect_ms", ms_since(it.call_started)}});
        it.stream.emplace(std::move(*result));
        st.run_provider = it.provider;
        st.run_provider_model = it.model_sent;
        return Outcome::Continue;
    }
    return on_call_error(st, in, result.error());
}

// A stream error moves on like a call error, and never onto the hosted
// gateway: with the gateway next, the same provider is asked again.
void rotate_after_stream_error(RunState& st, const RunInput& in) {
    auto providers = in.services.providers->snapshot();
    if (providers.size() < 2) return;
    const auto& next = providers[(st.provider_offset + 1) % providers.size()];
    if (next->id() == "ravik") return;
    st.provider_offset += 1;
}

Outcome wait_backoff(RunState& st, const RunInput& in, std::uint64_t occurrence, const std::string& error,
                     std::optional<StreamRetry> notice) {
    return wait_before_retry(st, in, backoff_delay(occurrence, in.services.timings.backoff_base), error,
                             std::move(notice));
}

// The pause before a retry ends early when the run is cancelled, or when
// the providers are reloaded: the turn then goes on at once with the new
// list (or ends with "No AI providers available" when it is empty)
// instead of sleeping on through a wait meant for the old one.
Outcome wait_before_retry(RunState& st, const RunInput& in, std::chrono::milliseconds delay, const std::string& error,
                          std::optional<StreamRetry> notice) {
    const auto& timings = in.services.timings;
    const auto budget = retry_budget(timings.backoff_base);
    const auto bound = timings.read_limit + budget;
    if (st.turn_wait + delay > bound) {
        return fail(st, "Not waiting " + ai::duration_text(delay) + " more for the model: this turn has waited " +
                            ai::duration_text(st.turn_wait) + " of at most " + ai::duration_text(bound) + " (the read limit of " +
                            ai::duration_text(timings.read_limit) + " plus the retry budget of " + ai::duration_text(budget) +
                            "): " + error);
    }
    st.turn_wait += delay;
    if (notice) forward(in, std::move(*notice));
    auto replaced = in.services.providers->replaced_after(st.call_generation);
    auto woke = core::wait_any({&in.request.cancel_token, &replaced}, delay);
    if (in.request.cancel_token.is_cancelled()) return Outcome::Cancelled;
    if (woke == 1) return retry_with_new_providers(st, in);
    return Outcome::NextIteration;
}

bool providers_replaced(const RunState& st, const RunInput& in) {
    return in.services.providers->generation() != st.call_generation;
}

// A new provider list is a fresh start: the retry budgets and the
// rotation counted failures of providers that may be gone.
Outcome retry_with_new_providers(RunState& st, const RunInput& in) {
    log().info("providers reloaded \xE2\x80\x94 retrying with the new list",
               {{"session_id", in.session_id}, {"iteration", st.iteration}});
    st.transient_retries = 0;
    st.unavailable_retries = 0;
    st.provider_offset = 0;
    st.turn_wait = std::chrono::milliseconds(0);
    st.fault_retries = 0;
    return Outcome::NextIteration;
}

void end_model_turn(RunState& st) {
    st.turn_wait = std::chrono::milliseconds(0);
    st.fault_retries = 0;
    st.partial_message_id.reset();
    st.partial_text.clear();
}

namespace {

bool has_images(const ai::ChatRequest& request) {
    for (const auto& m : request.messages) {
        if (m.images && !m.images->empty()) return true;
    }
    return false;
}

// Images for a provider that cannot take them: described by the first
// provider of the list that can (with the catalogue's vision route when it
// names that provider, else the run's model when it is that provider's),
// else each gets the no-description note. The call's permit stays held.
void describe_images_for(ai::ChatRequest& request, const std::vector<ai::ProviderHandle>& providers,
                         const RunState& st) {
    if (!has_images(request)) {
        replace_images_with_text(request.messages, nullptr);  // drops empty image lists
        return;
    }
    ai::ProviderHandle describer = image_describer(providers);
    std::string model;
    if (describer) {
        const auto catalog = config::load_models_config();
        std::optional<std::string_view> route;
        if (catalog.task_routing && !catalog.task_routing->vision.empty()) route = catalog.task_routing->vision;
        std::optional<std::string> own;
        if (describer->id() == st.selected_provider_id && !st.selected_model.empty()) own = st.selected_model;
        model = vision_model(describer->id(), route, own);
    }
    describe_attached_images(request, describer, model);
}

// In any vendor's words (an Api error's message may quote one).
bool is_overflow(const ai::ProviderError& e) {
    using K = ai::ProviderError::Kind;
    if (e.is(K::ContextOverflow)) return true;
    if (!e.is(K::Api)) return false;
    return e.code() == "context_length_exceeded" || ai::is_context_overflow_text(e.message());
}

Outcome on_call_error(RunState& st, const RunInput& in, const ai::ProviderError& e) {
    using K = ai::ProviderError::Kind;
    const std::string text = e.to_string();
    // One error body that keeps repeating is warned about once per window;
    // an error without a JSON body is keyed by its whole text (the vendor's
    // words, the status and the model).
    std::string key = memory::provider_error_dedupe_key(text);
    if (key.empty()) key = "text:" + text;
    if (memory::is_duplicate_recent(key)) {
        log().debug("deduplicated provider error", {{"iteration", st.iteration}, {"session_id", in.session_id}});
    } else {
        log().warn("provider error", {{"iteration", st.iteration}, {"session_id", in.session_id}, {"error", text}});
    }
    // The failing provider belongs to a list that was replaced meanwhile.
    if (providers_replaced(st, in)) return retry_with_new_providers(st, in);
    if (is_overflow(e)) {
        st.overflow_retries += 1;
        if (st.overflow_retries > overflow_budget) {
            return fail(st, "Context overflow persisted after " + std::to_string(overflow_budget) +
                        " compaction attempts: " + text);
        }
        // A fifth of the context budget once it is known.
        st.context_correction += st.context_budget ? st.context_budget->available_budget / 5 : 20'000;
        log().warn("context overflow: forcing reactive compaction",
                   {{"overflow_retries", st.overflow_retries}, {"correction", st.context_correction}});
        return Outcome::NextIteration;
    }
    // A service that answered nothing for the whole read limit is named at
    // once: another attempt would only wait as long again.
    if (ai::is_silent_service(e)) {
        report_model_failure(st, in);
        return fail(st, "Provider error: " + text);
    }
    // A refused connection or an unknown host is a setting to correct, not
    // a passing fault: one more attempt (the next provider, when there is
    // one), then the error.
    if (ai::is_unreachable_service(e)) {
        report_model_failure(st, in);
        if (++st.fault_retries > 1) return fail(st, "Provider error: " + text);
        if (auto refused = fallback_step(st, in, text)) return fail(st, *refused);
        return wait_backoff(st, in, st.fault_retries, text);
    }
    if (ai::is_retryable_stream_error(e)) {
        st.transient_retries += 1;
        report_model_failure(st, in);
        if (st.transient_retries > transient_budget) return fail(st, "Too many transient errors: " + text);
        if (auto refused = fallback_step(st, in, text)) return fail(st, *refused);
        return wait_backoff(st, in, st.transient_retries, text);
    }
    // A refused call counts like a failed stream for the shared bound.
    if (ai::classify_provider_error(e) == "rate_limit") {
        if (e.retry_after()) st.retry_after = static_cast<std::uint64_t>(e.retry_after()->count());
        in.services.concurrency->reduce_concurrency_on_rate_limit(st.retry_after);
    }
    if (e.is(K::RateLimit) || e.is(K::Request) || e.is(K::Stream) || (e.is(K::Api) && e.retryable())) {
        st.unavailable_retries += 1;
        report_model_failure(st, in);
        if (st.unavailable_retries > unavailable_budget) {
            return fail(st, "Service temporarily unavailable after " + std::to_string(unavailable_budget) +
                        " retries: " + text);
        }
        if (auto refused = fallback_step(st, in, text)) return fail(st, *refused);
        // The service said how long to wait: that, not the back-off.
        if (e.is(K::RateLimit) && e.retry_after()) return wait_before_retry(st, in, *e.retry_after(), text);
        return wait_backoff(st, in, st.unavailable_retries, text);
    }
    return fail(st, "Provider error: " + text);
}

// Moves to the next provider; the hosted gateway is never a fallback.
std::optional<std::string> fallback_step(RunState& st, const RunInput& in, const std::string& text) {
    auto providers = in.services.providers->snapshot();
    if (providers.size() < 2) return std::nullopt;
    const auto& next = providers[(st.provider_offset + 1) % providers.size()];
    if (next->id() == "ravik") return "Provider error (no fallback to Ravik): " + text;
    st.provider_offset += 1;
    return std::nullopt;
}

}  // namespace

}  // namespace orvo::agent::stages
