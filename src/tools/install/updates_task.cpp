/*
 * Runs the update check on a thread of its own until the task is stopped or destroyed.
 * ArtifactUpdateTask::start builds a Task, whose constructor launches the loop in run. One
 * cancellation token links the two sides: stop cancels it and joins the thread, and run leaves
 * when a wait or the loop condition sees the cancel.
 */
#include "tools/install/updates_task.h"

#include <algorithm>
#include <thread>

#include "core/cancellation.h"
#include "core/log.h"
#include "db/artifact_queries.h"

namespace orvo::tools {

namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_server::artifact_updates");
    return logger;
}

class Task final : public ArtifactUpdateTask {
public:
    Task(ArtifactUpdateServices services, std::chrono::milliseconds first_wait)
        : services_(std::move(services)), first_wait_(first_wait), thread_([this] { run(); }) {}
    ~Task() override { stop(); }

    void stop() override {
        // The cancel has to come before the join, which would otherwise wait for a loop that does
        // not end. The joinable test lets the destructor call this again.
        token_.cancel();
        if (thread_.joinable()) thread_.join();
    }

private:
    void run() {
        if (token_.wait_for(first_wait_)) return;
        while (!token_.is_cancelled()) {
            // Read anew each round, before the check, so a setting changed during a check counts
            // from the next round.
            const auto interval = artifact_update_interval(*services_.install.store);
            if (auto checked = check_artifact_updates(services_); !checked)
                log().warn("artifact update check failed: " + checked.error().message());
            if (token_.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(interval))) return;
        }
    }

    ArtifactUpdateServices services_;
    std::chrono::milliseconds first_wait_;
    core::CancellationToken token_;
    std::thread thread_;  // last: started once the rest is made
};

}  // namespace

std::chrono::hours artifact_update_interval(const db::Store& store) {
    auto settings = db::get_artifact_update_settings(store);
    if (!settings) return std::chrono::hours(6);
    // A stored 0 becomes one hour; without the floor, checks would run back to back.
    return std::chrono::hours(std::max<std::uint32_t>(settings->check_interval_hours, 1));
}

std::unique_ptr<ArtifactUpdateTask> ArtifactUpdateTask::start(ArtifactUpdateServices services,
                                                              std::chrono::milliseconds first_wait) {
    return std::make_unique<Task>(std::move(services), first_wait);
}

}  // namespace orvo::tools
