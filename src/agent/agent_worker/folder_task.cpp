/*
 * Starts a workflow run when files in a watched folder change. The watcher's callback puts
 * messages on a shared queue; the task loop takes them off, filters by extension and gathers
 * distinct paths until no matching change has come for the debounce time. flush then turns the
 * gathered paths into one run, unless the store has recently seen the same files in the same
 * state. Cancelling the token ends the loop, and paths still waiting for their deadline are
 * dropped.
 */
#include "agent/agent_worker/trigger_tasks.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "agent/agent_worker/watch_lines.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "db/event_dedup_queries.h"
#include "platform/fs_watcher.h"

namespace orvo::agent::worker {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_agent::agent_worker::folder");
    return l;
}

// The watcher's thread hands its events over here.
struct FolderQueue {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<platform::FsWatchMessage> items;
};

// "path@mtime:size" of a file still there; the path alone otherwise.
std::string file_stamp(const fs::path& p) {
    std::error_code ec;
    const auto size = fs::file_size(p, ec);
    if (ec) return p.string();
    const auto mtime = fs::last_write_time(p, ec);
    if (ec) return p.string();
    return p.string() + "@" + std::to_string(mtime.time_since_epoch().count()) + ":" + std::to_string(size);
}

// Empties pending on every path through it, so a batch that is skipped or fails to start is not
// carried over to the next one.
void flush(const WorkerServices& services, const BindingContext& binding, const FolderLaunch& launch,
           std::vector<fs::path>& pending) {
    json files = json::array();
    // Identifies the batch by its files and their state. For agent "a1" and binding "docs", a file
    // of 5 bytes and one already gone give "folder:a1:docs:/w/x.txt@100:5,/w/y.txt" when the first
    // one's time count is 100. Another write changes the stamp and so counts as new.
    std::string fingerprint = "folder:" + binding.agent_id + ":" + binding.binding_name + ":";
    bool first = true;
    for (const auto& p : pending) {
        const std::string text = p.string();
        // The JSON library throws when it serialises text that is not valid UTF-8, so such paths
        // are left out of both payload and fingerprint.
        if (!core::is_valid_utf8(text)) continue;
        files.push_back(text);
        fingerprint += (first ? "" : ",") + file_stamp(p);
        first = false;
    }
    pending.clear();
    if (files.empty()) return;
    auto seen = db::event_seen_recently(*services.store, fingerprint);
    // A failed lookup counts as not seen: a store error may repeat a run but does not lose the
    // change.
    if (seen && *seen) {
        log().debug("skipping folder change already handled", {{"binding", binding.binding_name}});
        return;
    }
    const json payload = {{"event_type", "file_change"}, {"files", files}, {"watch_path", launch.folder.string()}};
    if (binding.emit_name && services.raise_event) {
        services.raise_event(RaisedEvent{*binding.emit_name, "folder:" + binding.binding_name, payload});
    }
    auto run = services.start_run(TriggeredRun{*binding.definition, watch_run_inputs(*binding.inputs, payload, "folder"),
                                               "folder", binding.binding_name + ":folder", binding.agent_id,
                                               binding.emit_name});
    if (!run) {
        log().warn("folder run failed to start",
                   {{"agent", binding.agent_id}, {"binding", binding.binding_name}, {"error", run.error()}});
        return;  // not recorded: the next change tries again
    }
    // Recorded only once the run has started. If recording fails the run goes on, and the same
    // state may start another one later.
    if (auto r = db::record_event(*services.store, fingerprint, "folder:" + binding.binding_name); !r) {
        log().warn("failed to record folder change", {{"error", r.error().to_string()}});
    }
}

}  // namespace

// Compares without regard to ASCII case and accepts list entries with or without the leading dot:
// "Report.PDF" matches both "pdf" and ".pdf". An empty list lets every file through.
bool folder_extension_matches(const fs::path& file, const std::vector<std::string>& extensions) {
    if (extensions.empty()) return true;
    const std::string name = file.filename().string();
    const auto dot = name.rfind('.');
    // A name without a dot, or with its only dot in front like ".profile", has no extension and
    // fails any non-empty list.
    if (dot == std::string::npos || dot == 0) return false;
    // Only the part after the last dot counts, so "a.tar.gz" matches "gz" but not "tar.gz".
    const std::string ext = core::ascii_lowercase(std::string_view(name).substr(dot + 1));
    for (const auto& e : extensions) {
        std::string_view want = e;
        if (want.starts_with('.')) want.remove_prefix(1);
        if (core::ascii_lowercase(want) == ext) return true;
    }
    return false;
}

void run_folder_task(const WorkerServices& services, WorkerClock& clock, const BindingContext& binding,
                     const FolderLaunch& launch, const core::CancellationToken& token) {
    std::error_code ec;
    if (!fs::is_directory(launch.folder, ec)) {
        log().warn("watch folder does not exist yet, waiting", {{"path", launch.folder.string()}});
        // Polls every five seconds until the folder appears. An error while testing reads as not
        // there yet, and a false return from the sleep ends the task.
        while (!fs::is_directory(launch.folder, ec)) {
            if (!clock.sleep_for(5s, token)) return;
        }
    }
    // Shared ownership keeps the queue alive for as long as the watcher's or the token's callback
    // still holds it.
    auto queue = std::make_shared<FolderQueue>();
    platform::FsWatchOptions options;
    const fs::path root = launch.folder;
    if (!launch.recursive) options.watch_dir = [](const fs::path&) { return false; };
    options.accept = [](const platform::FsEvent& e) {
        return !e.is_dir && (e.kind == platform::FsEventKind::Create || e.kind == platform::FsEventKind::Modify);
    };
    auto watcher = platform::RecursiveWatcher::start(
        root,
        [queue](platform::FsWatchMessage m) {
            std::lock_guard lock(queue->mu);
            queue->items.push_back(std::move(m));
            queue->cv.notify_all();
        },
        std::move(options));
    if (!watcher) {
        log().warn("failed to watch folder", {{"path", root.string()}, {"error", watcher.error().message()}});
        return;
    }
    auto wake = token.on_cancel([queue] {
        // Taking the lock before notifying keeps the wake-up from falling between the loop's test
        // of its condition and its going to sleep.
        std::lock_guard lock(queue->mu);
        queue->cv.notify_all();
    });
    const auto debounce = std::chrono::seconds(launch.debounce_secs);
    std::vector<fs::path> pending;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    while (!token.is_cancelled()) {
        std::deque<platform::FsWatchMessage> got;
        {
            std::unique_lock lock(queue->mu);
            // With a batch pending the wait lasts until its deadline, otherwise at most a second.
            const auto until = deadline ? *deadline : std::chrono::steady_clock::now() + 1s;
            queue->cv.wait_until(lock, until, [&] { return !queue->items.empty() || token.is_cancelled(); });
            // Swapping the whole queue out keeps the lock short, so the watcher can go on adding
            // while a flush is under way.
            got.swap(queue->items);
        }
        for (auto& m : got) {
            if (auto* err = std::get_if<platform::FsWatchError>(&m)) {
                log().warn("folder watch error", {{"path", root.string()}, {"error", err->text}});
                continue;
            }
            for (const auto& p : std::get<platform::FsEvent>(m).paths) {
                if (!folder_extension_matches(p, launch.extensions)) continue;
                if (std::find(pending.begin(), pending.end(), p) == pending.end()) pending.push_back(p);
                // Each matching event moves the deadline, also for a path already pending. With a
                // debounce of 2 s, changes at 0 s and 1.5 s are flushed together at about 3.5 s.
                deadline = std::chrono::steady_clock::now() + debounce;
            }
        }
        if (deadline && std::chrono::steady_clock::now() >= *deadline) {
            deadline.reset();
            flush(services, binding, launch, pending);
        }
    }
    (*watcher)->stop();
}

}  // namespace orvo::agent::worker
