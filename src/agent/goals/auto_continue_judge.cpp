/*
 * Asks a model whether a finished answer still owes work, and returns a reason to continue or
 * nothing. judge_auto_continue picks a provider, starts a timer task that can cancel a shared
 * token, then takes a permit, opens the stream and gathers text, all under one time limit.
 * read_judge_verdict turns the gathered text into the result. Failures on the way return nothing,
 * so a broken judge never starts another run.
 */
#include "agent/goals/auto_continue_judge.h"

#include <utility>

#include "agent/concurrency/concurrency_controller.h"
#include "agent/memory/fact_extraction.h"
#include "agent/text_util.h"
#include "config/models.h"
#include "core/cancellation.h"
#include "core/env.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/text.h"

namespace orvo::agent::goals {
namespace {

using Clock = std::chrono::steady_clock;

const core::Logger& log() {
    static const core::Logger l("orvo_agent::goals");
    return l;
}

constexpr std::string_view kHostedGateway = "ravik";

std::optional<std::pair<ai::ProviderHandle, std::string>> judge_model(const config::ModelsConfig& catalog,
                                                                      const std::vector<ai::ProviderHandle>& providers) {
    // The fallback provider below is paired with an empty model name. Null handles are skipped,
    // and when only the gateway is left there is no judge at all.
    if (auto aux = memory::resolve_provider_model(catalog, providers)) return aux;
    for (const auto& p : providers) {
        if (p && p->id() != kHostedGateway) return std::pair{p, std::string()};
    }
    return std::nullopt;
}

}  // namespace

bool auto_continue_enabled() {
    auto value = core::env::get("ORVO_AUTO_CONTINUE");
    if (!value) return true;
    auto v = core::ascii_lowercase(core::trim_unicode(*value));
    // Any other value, an empty one included, leaves the feature on: " OFF " is read as "off" and
    // disables it, while "disabled" does not.
    return !(v == "0" || v == "no" || v == "off" || v == "false");
}

ai::ChatRequest judge_request(std::string_view last_user_message, std::string_view final_response, std::string model) {
    ai::ChatRequest req;
    ai::Message m;
    m.role = "user";
    // Both texts are cut separately, so a long answer cannot push the user's message out: at most
    // 2000 and 4000 bytes plus the labels.
    m.content = "Last user message:\n" + cut_bytes(last_user_message, judge_user_message_limit) +
                "\n\nAssistant's final response:\n" + cut_bytes(final_response, judge_response_limit);
    req.messages.push_back(std::move(m));
    req.system = std::string(judge_system_prompt);
    req.model = std::move(model);
    req.max_tokens = judge_max_tokens;
    return req;
}

std::optional<std::string> judge_auto_continue(const config::ModelsConfig& catalog, const JudgeInput& input) {
    auto chosen = judge_model(catalog, input.providers);
    if (!chosen) {
        log().debug("auto-continue judge: no provider available; treating as done");
        return std::nullopt;
    }
    // One deadline for the permit, the call and the whole stream.
    const auto deadline = Clock::now() + input.time_limit;
    core::CancellationToken limit;
    core::CancellationToken finished;
    // Cancelling `finished` ends this wait early; otherwise `limit` is cancelled once the span has
    // passed, which also reaches a permit wait or a call that is still blocked.
    auto timer = core::spawn(
        [limit, finished, span = input.time_limit] {
            if (!finished.wait_for(span)) limit.cancel();
        },
        "auto-continue judge limit");
    // Runs on every return path. It is declared after `timer` and so destroyed before it, which
    // means the timer's wait has already been released when the timer itself goes.
    struct EndCall {
        core::CancellationToken& finished;
        core::CancellationToken& limit;
        ~EndCall() {
            finished.cancel();
            limit.cancel();
        }
    } end_call{finished, limit};
    auto timed_out = [] {
        log().debug("auto-continue judge timed out; treating as done");
        return std::nullopt;
    };

    std::optional<concurrency::Permit> permit;
    if (input.permits) {
        permit = input.permits->acquire_llm_permit(limit);
        // No permit is treated as the time-out, since `limit` is the token that ends the wait.
        if (!permit) return timed_out();
    }
    auto request = judge_request(input.last_user_message, input.final_response, chosen->second);
    request.cancel = limit;
    auto stream = chosen->first->stream(request);
    if (!stream) {
        // A call cut short by the limit also comes back as an error, so the clock decides which of
        // the two is logged.
        if (Clock::now() >= deadline) return timed_out();
        log().debug("auto-continue judge call failed; treating as done", {{"error", stream.error().to_string()}});
        return std::nullopt;
    }
    std::string answer;
    while (true) {
        // Recomputed for each event, so a slow trickle of text cannot extend the limit: 15000 ms
        // into a 20000 ms limit, the next wait gets 5000. The cast drops fractions, so less than 1
        // ms left counts as none.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return timed_out();
        auto e = stream->recv_until(limit, left);
        if (!e) {
            // A stream that the limit cancelled may close before this wait
            // sees its own time run out: that is the time-out, not an answer.
            if (e.error() == core::RecvError::Closed && !limit.is_cancelled()) break;
            return timed_out();
        }
        if (e->kind == ai::StreamEventKind::Text) {
            answer += e->text;
        } else if (e->kind == ai::StreamEventKind::Error) {
            // Text gathered before the error is dropped, not judged.
            log().debug("auto-continue judge stream error; treating as done", {{"error", e->error.value_or("")}});
            return std::nullopt;
        } else if (e->kind == ai::StreamEventKind::Done) {
            break;
        }
    }
    // Reached after Done or a plain close. An empty or cut-off answer holds no complete object and
    // so reads as done.
    return read_judge_verdict(answer);
}

}  // namespace orvo::agent::goals
