/*
 * Runs one thread per watched app, which polls the sidecar until the app's cancel fires and
 * restarts it through the function given at construction. Each poll takes one of two paths: an
 * ended process must get leave from the restart tracker, while a running one has its executable's
 * stamp compared with the one it was launched from. The watches share the trackers and the hub;
 * the thread list has its own mutex. Each app's cancel must fire before the supervisor is
 * destroyed, or the destructor keeps waiting.
 */
#include "server/apps/app_supervisor.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "server/apps/apps_log.h"
#include "server/runs/event_hub.h"
#include "wire/answers.h"

namespace orvo::server::apps {
namespace fs = std::filesystem;

namespace {

const core::Logger& log() { return apps_log(); }

// Both fields take part in the comparison, so a file replaced with its old modification time kept
// still counts as changed when its size differs.
struct FileStamp {
    fs::file_time_type modified{};
    std::uintmax_t size = 0;
    bool operator==(const FileStamp&) const = default;
};

// None when either value cannot be read, as when the file is missing halfway through a
// replacement; run takes that as no change yet.
std::optional<FileStamp> stamp_of(const fs::path& p) {
    std::error_code ec;
    auto modified = fs::last_write_time(p, ec);
    if (ec) return std::nullopt;
    auto size = fs::file_size(p, ec);
    if (ec) return std::nullopt;
    return FileStamp{modified, size};
}

}  // namespace

AppSupervisor::AppSupervisor(SupervisorOptions options, std::shared_ptr<EventHub> hub, RestartFn restart)
    : options_(std::move(options)), hub_(std::move(hub)), restart_(std::move(restart)), trackers_(options_.clock) {}

AppSupervisor::~AppSupervisor() {
    std::vector<Watch> threads;
    {
        // Swapped out under the lock and joined outside it, so that the mutex is not held while a
        // watch winds down.
        std::lock_guard lock(threads_mutex_);
        threads.swap(threads_);
    }
    for (auto& w : threads)
        if (w.thread.joinable()) w.thread.join();
}

void AppSupervisor::watch(std::shared_ptr<AppRuntime> app) {
    // The record is started before the thread, so the watch's first claim finds it.
    trackers_.start(app->id());
    std::lock_guard lock(threads_mutex_);
    // The watches of stopped apps are joined here, so they do not pile up.
    std::erase_if(threads_, [](Watch& w) {
        // The flag is set as the thread's last step, so this join hardly waits, and a watch still
        // running is left alone.
        if (!*w.done) return false;
        w.thread.join();
        return true;
    });
    // Shared by the thread and its list entry, because the entries move when the vector grows or
    // is trimmed.
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back({std::thread([this, done, app = std::move(app)] {
                            run(app);
                            *done = true;
                        }),
                        done});
}

void AppSupervisor::forget(const std::string& app_id) { trackers_.remove(app_id); }

void AppSupervisor::run(std::shared_ptr<AppRuntime> app) {
    const auto& cancel = app->cancel();
    fs::path executable;
    // Read once for the whole watch. With an empty slot the path stays empty, stamp_of gives none
    // and the binary check never fires.
    app->with_process([&](qapp::ToolProcess& p) { executable = p.executable_path; });
    std::optional<FileStamp> launched = stamp_of(executable);
    std::optional<FileStamp> changed;                  // a new stamp seen by the last check
    bool crash_announced = false;
    std::optional<qapp::MonotonicTime> refused_since;  // the window whose limit was reached

    while (!cancel.wait_for(options_.check_interval)) {
        bool ended = true;  // an empty slot is a restart that failed: the crash path
        // A wait of zero asks for the state without blocking the check.
        app->with_process([&](qapp::ToolProcess& p) { ended = p.wait_exit(std::chrono::milliseconds(0)); });
        if (ended) {
            changed.reset();
            if (!crash_announced) {
                crash_announced = true;
                log().warn("app sidecar ended", {{"agent", app->id()}});
                if (hub_)
                    hub_->broadcast_event("app_crashed",
                                          nlohmann::json(wire::answers::AppCrashedFrameData{.agent_id = app->id()}));
            }
            // Once a claim is refused, no other is made until the full window has passed.
            if (refused_since && options_.clock() - *refused_since <= qapp::kRestartWindow) continue;
            const auto verdict = trackers_.claim(app->id());
            if (verdict == qapp::RestartVerdict::Refused) {
                auto tracker = trackers_.tracker(app->id());
                // Counts from the window's start, not from now: refused 10 minutes into a window,
                // the watch claims again when the remainder is over, not a whole window later.
                refused_since = tracker ? tracker->window_start : options_.clock();
                continue;
            }
            // Not allowed yet: the next check asks again.
            if (verdict != qapp::RestartVerdict::Go) continue;
            refused_since.reset();
            // On failure crash_announced stays set, so later checks claim again without a second
            // "app_crashed".
            if (auto r = restart_(app, RestartReason::Crashed); !r) {
                log().warn("failed to restart app sidecar", {{"agent", app->id()}, {"error", r.error()}});
                continue;
            }
            crash_announced = false;
            // Stamped anew, so a binary replaced while the app was down does not cause another
            // restart.
            launched = stamp_of(executable);
            auto tracker = trackers_.tracker(app->id());
            if (hub_)
                hub_->broadcast_event("app_restarted",
                                      nlohmann::json(wire::answers::AppRestartedFrameData{
                                          .agent_id = app->id(), .restart_count = tracker ? tracker->count : 0}));
            continue;
        }
        auto now = stamp_of(executable);
        // An unreadable file, or one back to its launched stamp, also discards a change seen once
        // before.
        if (!now || now == launched) {
            changed.reset();
            continue;
        }
        // With stamp A at launch and B, C, C at the next three checks, the restart comes at the
        // third, so a file still being written is left to settle.
        if (changed != now) {
            changed = now;  // counts once the next check sees the same
            continue;
        }
        changed.reset();
        log().info("app sidecar binary changed", {{"agent", app->id()}});
        // No claim is made for this restart, so the crash delays do not hold it back.
        if (auto r = restart_(app, RestartReason::BinaryChanged); !r) {
            log().warn("failed to restart app sidecar", {{"agent", app->id()}, {"error", r.error()}});
            continue;  // the empty slot takes the crash path next time
        }
        // The stamp from before the restart is kept, so a file replaced during it still differs
        // and is picked up by later checks.
        launched = now;
        auto tracker = trackers_.tracker(app->id());
        if (hub_)
            hub_->broadcast_event(
                "app_restarted",
                nlohmann::json(wire::answers::AppRestartedFrameData{
                    .agent_id = app->id(), .restart_count = tracker ? tracker->count : 0, .reason = "binary_changed"}));
    }
}

}  // namespace orvo::server::apps
