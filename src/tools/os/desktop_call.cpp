#include "tools/os/desktop_call.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/runtime.h"

namespace orvo::tools::os {

namespace {

struct CallState {
    std::mutex mu;
    std::condition_variable done;
    std::optional<ToolResult> result;
    core::CancellationToken stop;
};

}  // namespace

ToolResult run_desktop_call(std::string_view service, const core::CancellationToken& cancel,
                            std::function<ToolResult(const core::CancellationToken& stop)> work,
                            std::chrono::milliseconds limit) {
    auto state = std::make_shared<CallState>();
    state->stop = cancel.child();
    // On the process's pool, not a thread of its own per call: the pool
    // grows while its threads are busy, so a hung service still costs only
    // this call its time limit.
    core::Runtime::global().post(
        [state, work = std::move(work), name = std::string(service)] {
            ToolResult r;
            try {
                r = work(state->stop);
            } catch (const std::exception& e) {
                r = tool_result_error(fmt::format("{} error: {}", name, e.what()));
            }
            std::lock_guard lock(state->mu);
            state->result = std::move(r);
            state->done.notify_all();
        },
        "desktop call");
    auto wake = cancel.on_cancel([state] {
        std::lock_guard lock(state->mu);
        state->done.notify_all();
    });
    std::unique_lock lock(state->mu);
    const bool ended = state->done.wait_for(lock, limit, [&] { return state->result || cancel.is_cancelled(); });
    if (state->result) return std::move(*state->result);
    lock.unlock();
    state->stop.cancel();
    if (!ended) return tool_result_error(std::string(kDesktopCallTimedOut));
    return tool_result_error("Cancelled");
}

}  // namespace orvo::tools::os
