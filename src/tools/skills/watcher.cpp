/*
 * Turns file system events below the skill roots into full rebuilds of the skill set. Watcher
 * callbacks filter each event by kind and path, then record it in a SkillsReloadGate under a
 * mutex. One thread polls that gate, sleeps until the time it names or the next event, and runs
 * the rebuild with the mutex released. The gate keeps all timing state but reads no clock, so its
 * answers depend only on the times passed in. Event sources start before the thread, and stopping
 * ends them before the join.
 */
#include "tools/skills/watcher.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/thread_name.h"
#include "core/utf8.h"
#include "platform/fs_watcher.h"
#include "tools/skills/loader.h"
#include "tools/skills/manifest.h"
#include "tools/skills/plugin_view.h"

namespace orvo::tools {

namespace fs = std::filesystem;

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_tools::skills::loader");
    return l;
}

bool is_skill_md(std::string_view n) {
    if (n.size() != 8) return false;
    static constexpr std::string_view want = "skill.md";
    for (std::size_t i = 0; i < 8; ++i) {
        char c = n[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != want[i]) return false;
    }
    return true;
}

}  // namespace

bool is_relevant_skill_change(const fs::path& root, const fs::path& path) {
    const fs::path rel = path.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") return false;
    const std::string last = core::to_utf8_lossy(path.filename().string());
    // A rebuild writes the manifest itself, so counting it below a watched root would make each
    // rebuild cause the next.
    if (is_skill_manifest_file(last)) return false;
    if (is_skill_md(last) || last.ends_with(".qapp")) return true;
    for (const auto& part : rel) {
        const std::string c = part.string();
        if (c == "core" || c == "assets" || c == "agents" || c == "scripts" || c == "examples" || c == "references")
            return true;
    }
    return false;
}

SkillsReloadGate::SkillsReloadGate(TimePoint now) : last_reload_(now), window_start_(now) {}

void SkillsReloadGate::note_change(TimePoint now, std::vector<fs::path> paths) {
    pending_ = true;
    last_event_ = now;
    // An empty list (lost events) keeps the earlier paths, which serve only the storm warning.
    if (!paths.empty()) last_paths_ = std::move(paths);
}

// The tests run in order, and only a call that passes them all clears pending_; a refusal keeps
// the change and names the time to ask again.
SkillsReloadGate::Decision SkillsReloadGate::poll(TimePoint now, bool install_in_progress) {
    if (!pending_) return {};
    // An install replaces files in several steps: one rebuild when it ends.
    if (install_in_progress) return {false, now + std::chrono::milliseconds(100)};
    if (now < last_event_ + kQuiet) return {false, last_event_ + kQuiet};
    if (paused_until_) {
        if (now < *paused_until_) return {false, *paused_until_};
        // The count restarts at 0 because the waiting change goes on to the increment below and
        // becomes reload 1 of the new window.
        paused_until_.reset();
        window_start_ = now;
        reload_count_ = 0;
        log().info("skills watcher: storm cooldown over, resuming reloads");
    }
    if (now < last_reload_ + kSpacing) return {false, last_reload_ + kSpacing};
    // The window does not slide: it reopens at the first reload more than 60 s after it opened.
    // Within it 19 reloads pass, and the one that would be the 20th starts the pause instead. One
    // reload every 4 s makes about 16 per window and so never pauses.
    if (now - window_start_ > kWindow) {
        window_start_ = now;
        reload_count_ = 1;
    } else if (++reload_count_ > kStormCount) {
        std::string paths;
        for (const auto& p : last_paths_) paths += (paths.empty() ? "" : ",") + core::to_utf8_lossy(p.string());
        log().warn(
            "skills watcher: reload storm — something keeps writing inside a watched tree; pausing reloads (fix the "
            "writer, not the watcher)",
            {{"reloads", reload_count_},
             {"window_secs", static_cast<int>(kWindow.count())},
             {"cooldown_secs", static_cast<int>(kPause.count())},
             {"last_event_paths", paths}});
        paused_until_ = now + kPause;
        // The change stays pending: one rebuild follows the pause.
        return {false, *paused_until_};
    }
    last_reload_ = now;
    // Cleared before the caller rebuilds, so a change that arrives during the rebuild sets it
    // again and gets a rebuild of its own.
    pending_ = false;
    return {true, std::nullopt};
}

void rebuild_skills_after_change(SkillLoader& loader) {
    // Held over both the scan and the publish, so no other holder of this lock can publish in
    // between.
    auto writer = loader.lock_writer();
    log().debug("skills directory changed, reloading");
    auto map = loader.build_skill_map();
    // Taken now because the map is moved away on the next line.
    const std::size_t count = map.size();
    loader.publish(std::move(map), "failed to write skill manifest after reload");
    log().info("reloaded skills after filesystem change", {{"count", count}});
}

namespace {

class Watcher final : public SkillsWatcher {
public:
    explicit Watcher(std::shared_ptr<SkillLoader> loader) : loader_(std::move(loader)) {}

    ~Watcher() override { stop(); }

    void start() {
        struct Root {
            fs::path dir;
            const char* failure;
        };
        std::vector<Root> roots = {{loader_->user_dir(), "failed to watch user skills dir"},
                                   {loader_->installed_dir(), "failed to watch installed skills dir"}};
        if (auto l = loader_->learned_dir()) roots.push_back({*l, "failed to watch learned skills dir"});
        if (auto p = loader_->plugins()) {
            roots.push_back({p->plugins_dir(), "failed to watch plugins dir for skills"});
            roots.push_back({p->user_plugins_dir(), "failed to watch user plugins dir for skills"});
        }
        for (const auto& root : roots) {
            std::error_code ec;
            if (!fs::is_directory(root.dir, ec)) continue;
            // Made absolute and normal for the textual comparison in is_relevant_skill_change.
            fs::path dir = fs::absolute(root.dir, ec).lexically_normal();
            // The callback holds a bare `this`, so stop() must run before the members go; the
            // destructor sees to that. Events that arrive before the thread exists wait in gate_
            // for its first poll.
            auto w = platform::RecursiveWatcher::start(dir, [this, dir](platform::FsWatchMessage m) {
                on_message(dir, std::move(m));
            });
            if (!w) {
                log().warn(root.failure, {{"error", w.error().message()}, {"dir", root.dir}});
                continue;
            }
            watchers_.push_back(std::move(*w));
        }
        thread_ = std::thread([this] {
            core::name_this_thread("skills watch");
            run();
        });
    }

    // Later calls return at the flag, so the destructor may follow an explicit stop(). The mutex
    // is released before the join because run() needs it to see stopping_. A rebuild under way is
    // finished first.
    void stop() override {
        {
            std::lock_guard lock(mu_);
            if (stopping_) return;
            stopping_ = true;
        }
        cv_.notify_all();
        for (auto& w : watchers_) w->stop();
        if (thread_.joinable()) thread_.join();
    }

    std::size_t reloads() const override { return reloads_.load(); }
    std::size_t relevant_changes() const override { return changes_.load(); }

private:
    void on_message(const fs::path& root, platform::FsWatchMessage m) {
        const auto now = std::chrono::steady_clock::now();
        if (auto* err = std::get_if<platform::FsWatchError>(&m)) {
            log().warn("filesystem watch error", {{"error", err->text}});
            if (!err->overflow) return;
            // Events were lost: anything may have changed.
            std::lock_guard lock(mu_);
            gate_.note_change(now, {});
            cv_.notify_all();
            return;
        }
        const auto& ev = std::get<platform::FsEvent>(m);
        using K = platform::FsEventKind;
        if (ev.kind != K::Create && ev.kind != K::Modify && ev.kind != K::Remove) return;
        bool relevant = false;
        for (const auto& p : ev.paths) {
            if (is_relevant_skill_change(root, p)) relevant = true;
            // A folder that leaves the tree takes its skills with it.
            if (ev.is_dir && ev.kind == K::Remove && p != root) relevant = true;
        }
        if (!relevant) return;
        ++changes_;
        std::lock_guard lock(mu_);
        gate_.note_change(now, ev.paths);
        cv_.notify_all();
    }

    // The waits need no predicate: every wake-up, even a spurious one, polls the gate again under
    // the same mutex that on_message holds to change it. The mutex is released for the rebuild so
    // that callbacks can go on recording changes meanwhile.
    void run() {
        std::unique_lock lock(mu_);
        for (;;) {
            if (stopping_) return;
            auto d = gate_.poll(std::chrono::steady_clock::now(), loader_->install_in_progress());
            if (d.reload) {
                lock.unlock();
                rebuild_skills_after_change(*loader_);
                ++reloads_;
                lock.lock();
                continue;
            }
            if (d.next) cv_.wait_until(lock, *d.next);
            else cv_.wait(lock);
        }
    }

    std::shared_ptr<SkillLoader> loader_;
    std::vector<std::unique_ptr<platform::RecursiveWatcher>> watchers_;
    // Guards gate_ and stopping_; the two counters are atomic so that they can be read without it.
    std::mutex mu_;
    std::condition_variable cv_;
    SkillsReloadGate gate_{std::chrono::steady_clock::now()};
    bool stopping_ = false;
    std::atomic<std::size_t> reloads_{0};
    std::atomic<std::size_t> changes_{0};
    std::thread thread_;
};

}  // namespace

std::shared_ptr<SkillsWatcher> start_skills_watcher(std::shared_ptr<SkillLoader> loader) {
    if (!loader) return nullptr;
    auto w = std::make_shared<Watcher>(std::move(loader));
    w->start();
    return w;
}

}  // namespace orvo::tools
