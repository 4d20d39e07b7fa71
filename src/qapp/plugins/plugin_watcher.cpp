/*
 * Turns file system events in the two plugin folders into added, changed and removed reports. The
 * platform watchers merely filter events and raise a flag under the mutex; one worker thread waits
 * for that flag, lists the plugins again and compares the result with the previous listing. An
 * event is thus a hint that something moved, and the reports come from the difference between two
 * listings. Stopping ends the watchers first, then wakes and joins the worker.
 */
#include "qapp/plugins/plugin_watcher.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/thread_name.h"
#include "core/utf8.h"
#include "platform/fs_watcher.h"
#include "qapp/plugins/plugin_log.h"

namespace orvo::qapp {
namespace fs = std::filesystem;
namespace {

using Known = std::map<std::string, fs::path>;

// Each listed plugin with the executable that any-version lookups resolve.
Known known_plugins(const PluginStore& store) {
    // A slug is listed once per version but kept here once. One whose executable cannot be
    // resolved is left out, so a known plugin that loses its executable is later reported as
    // removed.
    Known out;
    for (const auto& entry : list_plugins(store)) {
        if (out.contains(entry.slug)) continue;
        if (auto exe = find_plugin_version(store, entry.slug, "*")) out.emplace(entry.slug, *exe);
    }
    return out;
}

bool relevant_path(const fs::path& p, bool created, const PluginStore& store) {
    const std::string name = p.filename().string();
    if (core::is_valid_utf8(name) && (name == "plugin.json" || name == "PLUGIN.md" || name.ends_with(".qapp")))
        return true;
    // A new folder directly under a plugin folder counts even though its name says nothing yet. It
    // must still exist as a directory when the event is handled.
    if (created && (p.parent_path() == store.user_dir || p.parent_path() == store.installed_dir)) {
        std::error_code ec;
        if (fs::is_directory(p, ec)) return true;
    }
    // Whole path components are compared, so "release-notes" does not match.
    for (const auto& part : p) {
        const std::string s = part.string();
        if (s == "debug" || s == "release") return true;
    }
    return false;
}

bool relevant(const platform::FsEvent& e, const PluginStore& store) {
    using K = platform::FsEventKind;
    if (e.kind != K::Create && e.kind != K::Modify && e.kind != K::Remove) return false;
    for (const auto& p : e.paths)
        if (relevant_path(p, e.kind == K::Create, store)) return true;
    return false;
}

class Watcher final : public PluginWatcher {
public:
    // known_ is filled through store_, because the parameter has been moved from by then; store_
    // must stay declared before known_. This first listing is the baseline, so plugins already
    // present are not reported as added.
    Watcher(PluginStoreHandle store, Callback callback)
        : store_(std::move(store)), callback_(std::move(callback)), known_(known_plugins(*store_)) {}
    // The worker must be joined before the members go, as destroying a joinable std::thread ends
    // the program.
    ~Watcher() override { stop(); }

    void begin() {
        const std::pair<const fs::path*, const char*> dirs[] = {
            {&store_->user_dir, "failed to watch user plugins dir"},
            {&store_->installed_dir, "failed to watch installed plugins dir"}};
        for (const auto& [dir, warning] : dirs) {
            std::error_code ec;
            if (!fs::is_directory(*dir, ec)) continue;
            // The callback holds a bare this, so the object must stay at its address and outlive
            // the watchers. A message arriving before the worker starts just sets wanted_, which
            // the worker finds on its first pass.
            auto w = platform::RecursiveWatcher::start(
                *dir, [this](platform::FsWatchMessage m) { on_message(std::move(m)); });
            if (!w)
                plugin_log().warn(warning, {{"error", w.error().message()}, {"dir", dir->string()}});
            else
                watchers_.push_back(std::move(*w));
        }
        // Written before the thread exists, so it needs no lock. The first re-scan therefore comes
        // 2 s after the start at the earliest.
        last_rescan_ = std::chrono::steady_clock::now();
        thread_ = std::thread([this] {
            core::name_this_thread("plugins watch");
            run();
        });
    }

    void stop() override {
        // Runs without mu_ held, since on_message takes that mutex.
        for (auto& w : watchers_) w->stop();
        {
            // Setting the flag under the mutex keeps the worker from missing the wake-up between
            // testing its condition and going to sleep.
            std::lock_guard lk(mu_);
            stopping_ = true;
        }
        cv_.notify_all();
        // Must not be reached from the callback: the worker would be joining itself. A second stop
        // finds nothing joinable and passes.
        if (thread_.joinable()) thread_.join();
    }

private:
    void on_message(platform::FsWatchMessage m) {
        if (auto* err = std::get_if<platform::FsWatchError>(&m)) {
            plugin_log().warn("filesystem watch error (plugins)", {{"error", err->text}});
            // Lost events: anything may have changed.
            if (!err->overflow) return;
        } else if (!relevant(std::get<platform::FsEvent>(m), *store_)) {
            return;
        }
        {
            std::lock_guard lk(mu_);
            // A flag, not a count: a burst of events collapses into one re-scan.
            wanted_ = true;
        }
        cv_.notify_all();
    }

    void run() {
        std::unique_lock lk(mu_);
        while (!stopping_) {
            if (!wanted_) {
                cv_.wait(lk, [&] { return stopping_ || wanted_; });
                continue;
            }
            // With a re-scan at 0 s and a change at 0.5 s, the worker sleeps until 2 s and then
            // lists once, covering what happened in between.
            const auto due = last_rescan_ + kMinRescanInterval;
            if (std::chrono::steady_clock::now() < due) {
                // Waits for stopping_ alone, so further changes do not cut the interval short but
                // a stop does.
                cv_.wait_until(lk, due, [&] { return stopping_; });
                continue;
            }
            // Cleared before the listing begins: a change arriving during the re-scan sets it
            // again and leads to another one.
            wanted_ = false;
            last_rescan_ = std::chrono::steady_clock::now();
            // The lock is released so that events can still be noted and stop() can set its flag
            // while the disk is read and callbacks run.
            lk.unlock();
            rescan();
            lk.lock();
        }
    }

    void rescan() {
        plugin_log().debug("plugins directory changed, re-scanning");
        Known fresh = known_plugins(*store_);
        // Additions and changes are reported in slug order, removals after them. A change means
        // another executable path, as when an update moves it from a 1.0.0 folder to 1.1.0; new
        // contents under the same path cause no callback.
        for (const auto& [slug, path] : fresh) {
            auto it = known_.find(slug);
            if (it == known_.end())
                callback_(PluginChange{PluginChange::Kind::Added, slug, path});
            else if (it->second != path)
                callback_(PluginChange{PluginChange::Kind::Changed, slug, path});
        }
        for (const auto& [slug, path] : known_)
            if (!fresh.contains(slug)) callback_(PluginChange{PluginChange::Kind::Removed, slug, std::nullopt});
        const std::size_t count = fresh.size();
        known_ = std::move(fresh);
        plugin_log().info("re-scanned plugins after filesystem change", {{"count", count}});
    }

    const PluginStoreHandle store_;
    const Callback callback_;
    Known known_;  // the worker thread's own after start
    std::vector<std::unique_ptr<platform::RecursiveWatcher>> watchers_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool wanted_ = false;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point last_rescan_;
    std::thread thread_;
};

}  // namespace

const char* plugin_change_action(PluginChange::Kind kind) {
    switch (kind) {
        case PluginChange::Kind::Added:
            return "added";
        case PluginChange::Kind::Changed:
            return "changed";
        case PluginChange::Kind::Removed:
            return "removed";
    }
    // Reached for a value outside the enumeration.
    return "changed";
}

std::unique_ptr<PluginWatcher> PluginWatcher::start(const PluginStoreHandle& store, Callback callback) {
    // Without a store there is nothing to watch, and the caller gets a null pointer it has to test
    // for.
    if (!store) return nullptr;
    auto w = std::make_unique<Watcher>(store, std::move(callback));
    w->begin();
    return w;
}

}  // namespace orvo::qapp
