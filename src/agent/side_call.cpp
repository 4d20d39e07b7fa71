/*
 * Runs one model request to its end under a time limit, and separately picks which provider and
 * model such a request should use. The calling thread reads the stream while a spawned watchdog
 * keeps the time; the two share only a pair of cancellation tokens, one that stops the request and
 * one that tells the watchdog the call is over. Choosing a route sends nothing and keeps no state,
 * so it can come first and supply the model for the request.
 */
#include "agent/side_call.h"

#include "core/cancellation.h"
#include "core/runtime.h"

namespace orvo::agent {

std::expected<SideCallText, SideCallFailure> run_side_call(ai::Provider& provider, ai::ChatRequest request,
                                                           std::chrono::milliseconds limit) {
    // A child token, so that reaching the limit stops this request without cancelling the caller's
    // own token.
    core::CancellationToken cancel = request.cancel ? request.cancel->child() : core::CancellationToken::none();
    request.cancel = cancel;
    // The watchdog also covers a provider that blocks before its stream
    // exists (a peer that never sends its headers).
    core::CancellationToken finished;
    core::spawn(
        [cancel, finished, limit] {
            if (!finished.wait_for(limit)) cancel.cancel();
        },
        "side call limit");
    // Every return below cancels `finished`, which wakes the watchdog early instead of leaving it
    // asleep for the rest of the limit.
    const core::CancelOnDrop finish(finished);
    // Whole seconds are shortened: 60000 ms reads "60 s", 1500 ms stays "1500 ms".
    const auto timed_out = [&] {
        const auto ms = limit.count();
        std::string within = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
        return std::unexpected(SideCallFailure{true, "no answer within " + within});
    };

    auto stream = provider.stream(request);
    // Tested before the stream's own error, which may be no more than the result of the
    // cancellation.
    if (cancel.is_cancelled()) return timed_out();
    if (!stream) return std::unexpected(SideCallFailure{false, stream.error().to_string()});
    SideCallText out;
    while (true) {
        auto event = stream->recv_until(cancel);
        if (!event) {
            if (event.error() == core::RecvError::Closed && !cancel.is_cancelled()) break;
            return timed_out();
        }
        if (event->kind == ai::StreamEventKind::Done) break;
        if (event->kind == ai::StreamEventKind::Error) {
            // An error item still counts as a returned call: the text gathered so far goes back
            // along with it.
            out.error_event = event->error.value_or(event->text);
            break;
        }
        if (event->kind == ai::StreamEventKind::Text) out.text += event->text;
    }
    return out;
}

std::optional<SideRoute> choose_side_route(const std::vector<ai::ProviderHandle>& providers, std::string_view aux,
                                           std::string_view run_model, std::string_view cheap) {
    if (providers.empty()) return std::nullopt;
    auto by_id = [&](std::string_view id) -> ai::ProviderHandle {
        for (const auto& p : providers) {
            if (p && p->id() == id) return p;
        }
        return nullptr;
    };
    // Only the first slash splits, so "a/b/c" means provider "a" and model "b/c". An unknown
    // provider falls through to the run's own.
    if (auto slash = aux.find('/'); !aux.empty() && slash != std::string_view::npos) {
        if (auto p = by_id(aux.substr(0, slash))) return SideRoute{p, std::string(aux.substr(slash + 1))};
    }
    const auto cheap_or = [&](const ai::ProviderHandle& p, std::string_view model) {
        const auto slash = cheap.find('/');
        if (slash != std::string_view::npos && cheap.substr(0, slash) == p->id()) {
            return SideRoute{p, std::string(cheap.substr(slash + 1))};
        }
        return SideRoute{p, std::string(model)};
    };
    if (auto slash = run_model.find('/'); slash != std::string_view::npos) {
        if (auto p = by_id(run_model.substr(0, slash))) return cheap_or(p, run_model.substr(slash + 1));
    }
    for (const auto& p : providers) {
        if (p && p->id() != "ravik") return cheap_or(p, {});
    }
    return cheap_or(providers.front(), {});
}

}  // namespace orvo::agent
