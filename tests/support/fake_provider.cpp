/*
 * Turns queued scripts into provider answers: `stream` logs the request, takes the front script
 * and returns its error or a channel that a spawned task fills. The log and the queue share one
 * mutex.
 */
#include "support/fake_provider.h"

#include "core/runtime.h"

namespace orvo::agent::test {

Script Script::text(std::vector<std::string> deltas, std::optional<std::string> stop) {
    Script s;
    for (auto& d : deltas) s.events.push_back(ai::StreamEvent::text_delta(std::move(d)));
    s.events.push_back(ai::StreamEvent::usage_event(ai::TokenUsage{12, 5, 0, 0, 0}));
    s.events.push_back(ai::StreamEvent::done(std::move(stop)));
    return s;
}

ai::StreamResult ScriptedProvider::stream(const ai::ChatRequest& request) {
    Script script;
    {
        std::lock_guard lk(mu_);
        requests_.push_back(request);
        // The request is already recorded here, so a call that finds the queue empty still counts
        // in `calls()`.
        if (scripts_.empty()) return std::unexpected(ai::ProviderError::api("", "no scripted answer left", false));
        script = std::move(scripts_.front());
        scripts_.pop_front();
    }
    // Runs after the lock is released, so the callback may itself call `push` or `requests`
    // without deadlocking on `mu_`.
    if (script.while_answering) script.while_answering();
    if (script.error) return std::unexpected(*script.error);
    auto [tx, rx] = ai::make_stream_channel();
    // Fed from a task of its own, like a provider's reader, so a long script
    // waits for room instead of blocking the call.
    auto cancel = request.cancel.value_or(core::CancellationToken::none());
    core::spawn([tx = std::move(tx), events = std::move(script.events), hold = script.hold_open, cancel]() mutable {
        for (auto& e : events) {
            if (tx.send_until(std::move(e), cancel) != core::TrySendResult::Ok) return;
        }
        if (hold) cancel.wait();
    });
    return std::move(rx);
}

}  // namespace orvo::agent::test
