/*
 * Runs one sub-agent as a pool task while the calling thread waits for its answer, a cancellation
 * or a period without activity, whichever comes first. The task and the cancel callback report
 * through a shared Outcome under its mutex, and the agent shows that it is alive through an atomic
 * counter. Leaving without an answer cancels the agent's own token; the session's tabs are closed
 * in each case.
 */
#include "tools/deep_research/research_subagent.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "core/runtime.h"

namespace orvo::tools::deep_research {

namespace {

// Shared ownership matters here: after a stall or a cancellation the task may still finish once
// the waiter has returned, and it then writes into an Outcome that is still alive. Both answer and
// cancelled are touched only under mu.
struct Outcome {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<ResearchResult<nlohmann::json>> answer;
    bool cancelled = false;
};

}  // namespace

ResearchResult<nlohmann::json> run_research_subagent(const std::shared_ptr<StructuredRunner>& runner,
                                                     StructuredAgentRequest request,
                                                     const core::CancellationToken& cancel, StallWatch watch) {
    // Copied now because the request is moved into the task, and the key is needed again to close
    // the tabs.
    const std::string session_key = request.session_key;
    auto activity = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto outcome = std::make_shared<Outcome>();
    // The sub-agent's own calls end with the research: it stops when the
    // caller is cancelled, gives up on a stall, or leaves for any reason.
    request.cancel = cancel.child();
    auto stop = request.cancel;
    // A pool task (the pool grows while its threads wait, so a research
    // waiting for its sub-agents never holds up their start).
    core::Runtime::global().post(
        [runner, outcome, activity, request = std::move(request)]() mutable {
            auto answer = runner->run_structured_agent(std::move(request), activity);
            std::lock_guard lock(outcome->mu);
            if (answer) {
                outcome->answer = std::move(*answer);
            } else {
                outcome->answer = std::unexpected(ResearchError::failed(std::move(answer.error())));
            }
            outcome->cv.notify_all();
        },
        "research subagent");
    auto registration = cancel.on_cancel([outcome] {
        std::lock_guard lock(outcome->mu);
        outcome->cancelled = true;
        outcome->cv.notify_all();
    });

    // Starts as cancelled, so the cancellation exit below can leave the loop without setting it.
    ResearchResult<nlohmann::json> result = std::unexpected(ResearchError::cancelled());
    bool answered = false;
    {
        std::unique_lock lock(outcome->mu);
        std::uint64_t seen = activity->load();
        for (;;) {
            const bool woke = outcome->cv.wait_for(lock, watch.period,
                                                   [&] { return outcome->answer.has_value() || outcome->cancelled; });
            // Checked before the cancel flag, so an answer that is already there wins over a
            // cancellation.
            if (outcome->answer) {
                result = std::move(*outcome->answer);
                answered = true;
                break;
            }
            if (outcome->cancelled) break;
            // A full period passed with neither event. If the counter moved from 5 to 7, 7 becomes
            // the new mark and another period starts; if it is still 7 after that, the agent has
            // stalled.
            if (!woke) {
                const std::uint64_t now = activity->load();
                if (now == seen) {
                    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(watch.period).count();
                    result = std::unexpected(
                        ResearchError::stalled("sub-agent stalled: no activity for " + std::to_string(secs) + "s"));
                    break;
                }
                seen = now;
            }
        }
    }
    if (!answered) stop.cancel();
    runner->close_session_tabs(session_key);
    return result;
}

// Errors of the run keep their kind, so cancelled and stalled stay distinguishable; an error from
// read becomes Unreadable, whatever its kind was.
ResearchResult<void> run_research_subagent_read(
    const std::shared_ptr<StructuredRunner>& runner, StructuredAgentRequest request,
    const core::CancellationToken& cancel, StallWatch watch,
    const std::function<ResearchResult<void>(const nlohmann::json&)>& read) {
    auto answer = run_research_subagent(runner, std::move(request), cancel, watch);
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (auto r = read(*answer); !r)
        return std::unexpected(ResearchError::unreadable("output deserialize failed: " + r.error().message()));
    return {};
}

}  // namespace orvo::tools::deep_research
