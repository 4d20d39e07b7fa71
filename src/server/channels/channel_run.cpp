/*
 * Registers a chat run, ties its handle and its caller's sink into one shared object, and queues a
 * lane task that drives the agent runner. Agent events go from the runner through a relay into
 * that object, which stamps the run's activity before handing them on. The task blocks until the
 * relay or a stop cancels its token, then tears the run down in a fixed order. Because the task's
 * closure shares ownership of the object, a task destroyed unrun still ends the run through the
 * destructor.
 */
#include "server/channels/channel_run.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include "agent/goals/goal_tracker.h"
#include "agent/runner.h"
#include "agent/sessions/session_manager.h"
#include "core/log.h"
#include "core/time.h"
#include "server/runs/browser_cleanup.h"
#include "server/runs/lane_queue.h"
#include "server/runs/run_registry.h"

namespace orvo::server {
namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::chat_dispatch");
    return l;
}

// The run's registration and its caller's sink: whichever way the task
// ends (run, or dropped unrun), the run leaves the registry and the caller
// hears the end, once.
class ChannelRun {
public:
    ChannelRun(RunHandle handle, RunEventSink sink) : handle_(std::move(handle)), sink_(std::move(sink)) {}
    ChannelRun(const ChannelRun&) = delete;
    ChannelRun& operator=(const ChannelRun&) = delete;
    ~ChannelRun() { finish(); }

    // Clamping at 0 keeps a clock set before 1970 from wrapping: -1 cast to unsigned would read as
    // a moment in the far future.
    void relay(const agent::RunEvent& event) {
        if (const auto& cells = handle_.cells())
            cells->last_activity.store(static_cast<std::uint64_t>(std::max<std::int64_t>(0, core::now_unix())));
        if (sink_.event) sink_.event(event);
    }

    // The flag makes the destructor's call a no-op after an explicit finish. The handle is
    // released before the sink is told, so a caller woken by the end finds the run gone from the
    // registry.
    void finish() {
        if (ended_) return;
        ended_ = true;
        handle_.release();
        if (sink_.end) sink_.end();
    }

private:
    RunHandle handle_;
    RunEventSink sink_;
    bool ended_ = false;
};

}  // namespace

void start_channel_run(const RunStarter& state, ChatRunRequest request, RunEventSink sink) {
    const auto display_name = run_display_name(state, request);
    RunHandle handle = register_chat_run(state, request, display_name);
    const bool full_access = state.store && run_full_access(*state.store);
    if (state.goals) state.goals->record_user_message(request.session_key, request.prompt);

    auto lane = run_lane(state, request);
    LaneTask lane_task = chat_lane_task(request, lane ? lane->name() : std::string("main"));
    // Read here because the next line moves the handle away.
    if (!handle.run_id().empty()) lane_task.run_id = handle.run_id();
    auto run = std::make_shared<ChannelRun>(std::move(handle), std::move(sink));
    auto agent_run = std::make_shared<agent::RunRequest>(agent_run_request(request, full_access));
    // The starter is captured by copy, since this function returns before the work runs. The agent
    // request is moved out when the runner is called, so the work can run only once.
    lane_task.work = [state, run, agent_run, cancel = request.cancel, key = request.session_key] {
        auto over = cancel.child();
        auto relay = std::make_shared<agent::RunEventRelay>([run](const agent::RunEvent& e) { run->relay(e); },
                                                            [over] { over.cancel(); });
        std::expected<void, agent::RunError> started = std::unexpected(agent::RunError{"agent runner not available"});
        if (state.runner) started = state.runner->run(std::move(*agent_run), relay);
        if (!started) {
            log().warn("agent run failed", {{"error", started.error().message}});
            run->relay(agent::RunFailed{started.error().message});
        } else {
            // Until every sender of the run is gone, or the run is stopped.
            while (!over.is_cancelled()) over.wait_for(std::chrono::seconds(1));
        }
        relay->close();
        close_run_browser_session(state.tools, state.sessions.get(), key);
        run->finish();
    };
    // Returning destroys the task and with it the last owner of the run, so the caller hears the
    // end on its own thread, before this call returns.
    if (!lane) {
        log().warn("no lane to run the chat on; the run is dropped");
        return;  // the run's end is heard as its task is dropped
    }
    lane->enqueue(std::move(lane_task));
}

}  // namespace orvo::server
