#include "agent/definitions/agents_watcher.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "core/thread_name.h"
#include "core/utf8.h"

namespace orvo::agent {

namespace fs = std::filesystem;

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_qapp::agent_loader");
    return l;
}

bool is_agent_file_name(const fs::path& path) {
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == ".." || !core::is_valid_utf8(name)) return false;
    if (name.size() == 8 && core::ascii_lowercase(name) == "agent.md") return true;
    if (name == "theme.css" || name == "agent.json" || name == "manifest.json") return true;
    return name.size() >= 5 && name.ends_with(".qapp");
}

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// The form the platform watcher writes its paths in.
fs::path normal_dir(const fs::path& dir) {
    std::error_code ec;
    fs::path abs = fs::absolute(dir, ec).lexically_normal();
    if (ec) return dir;
    if (!abs.empty() && abs.filename().empty()) abs = abs.parent_path();
    return abs;
}

// One root and its watch; touched only by the worker thread once it runs.
struct Root {
    fs::path dir;
    const char* failure;  // the warning when it cannot be watched
    std::unique_ptr<platform::RecursiveWatcher> watch;
    bool warned = false;
};

class Watcher final : public AgentsWatcher {
public:
    Watcher(std::shared_ptr<AgentLoader> loader, core::Sender<AgentFsEvent> changes)
        : loader_(std::move(loader)), changes_(std::move(changes)) {
        roots_[0] = Root{user_dir_, "failed to watch user agents dir", nullptr, false};
        roots_[1] = Root{installed_dir_, "failed to watch installed agents dir", nullptr, false};
    }
    ~Watcher() override { stop(); }

    void begin() {
        for (auto& root : roots_) (void)watch_root(root);
        last_reload_ = std::chrono::steady_clock::now();
        thread_ = std::thread([this] {
            core::name_this_thread("agents watch");
            run();
        });
    }

    void stop() override {
        {
            std::lock_guard lk(mu_);
            stopping_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
        for (auto& root : roots_) {
            if (root.watch) root.watch->stop();
        }
    }

private:
    // Watches `root` when it is a folder; true once it is watched.
    bool watch_root(Root& root) {
        if (!is_folder(root.dir)) return false;
        auto w = platform::RecursiveWatcher::start(root.dir,
                                                   [this](platform::FsWatchMessage m) { on_message(std::move(m)); });
        if (!w) {
            if (!root.warned) log().warn(root.failure, {{"error", w.error().message()}, {"dir", root.dir.string()}});
            root.warned = true;
            return false;
        }
        root.warned = false;
        root.watch = std::move(*w);
        return true;
    }

    // Runs on the watch's own thread: never blocks on anything but the lock.
    void on_message(platform::FsWatchMessage m) {
        if (auto* err = std::get_if<platform::FsWatchError>(&m)) {
            log().warn("filesystem watch error (agents)", {{"error", err->text}});
            // Lost events: anything may have changed.
            if (!err->overflow) return;
        } else if (!concerns_agents(std::get<platform::FsEvent>(m), user_dir_, installed_dir_)) {
            return;
        }
        {
            std::lock_guard lk(mu_);
            wanted_ = true;
        }
        cv_.notify_all();
    }

    // Drops the watch of a root that went (its watch holds no folder any
    // more) and watches the roots that are there again, or for the first
    // time; true when one joined.
    bool rewatch() {
        bool joined = false;
        for (auto& root : roots_) {
            if (root.watch && root.watch->watch_count() == 0) {
                root.watch->stop();
                root.watch.reset();
            }
            if (!root.watch && watch_root(root)) joined = true;
        }
        return joined;
    }

    void run() {
        std::unique_lock lk(mu_);
        while (!stopping_) {
            if (!wanted_) {
                cv_.wait_for(lk, kRootRetryInterval, [&] { return stopping_ || wanted_; });
                if (stopping_ || wanted_) continue;
                lk.unlock();
                const bool joined = rewatch();
                lk.lock();
                // What a root holds when it comes (back) is loaded.
                if (joined) wanted_ = true;
                continue;
            }
            const auto due = last_reload_ + kMinReloadInterval;
            if (std::chrono::steady_clock::now() < due) {
                cv_.wait_until(lk, due, [&] { return stopping_; });
                continue;
            }
            wanted_ = false;
            last_reload_ = std::chrono::steady_clock::now();
            lk.unlock();
            (void)rewatch();
            reload();
            lk.lock();
        }
    }

    void reload() {
        log().debug("agents directory changed, reloading");
        std::vector<AgentFsEvent> changes;
        const std::size_t count = loader_->reload(
            [&](const AgentMap& before, const AgentMap& after) { changes = diff_agent_maps(before, after); });
        // Sent once the new map stands and no lock is held, so a receiver
        // that looks the agent up finds it, and a slow receiver holds up
        // nothing but this watcher. A send to a channel without a receiving
        // end fails at once and is ignored.
        for (auto& change : changes) (void)changes_.send(std::move(change));
        log().info("reloaded agents after filesystem change", {{"count", count}});
    }

    const std::shared_ptr<AgentLoader> loader_;
    const core::Sender<AgentFsEvent> changes_;
    const fs::path user_dir_ = normal_dir(loader_->user_dir());
    const fs::path installed_dir_ = normal_dir(loader_->installed_dir());
    std::array<Root, 2> roots_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool wanted_ = false;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point last_reload_;
    std::thread thread_;
};

}  // namespace

bool concerns_agents(const platform::FsEvent& event, const fs::path& user_dir, const fs::path& installed_dir) {
    using K = platform::FsEventKind;
    if (event.kind != K::Create && event.kind != K::Modify && event.kind != K::Remove) return false;
    for (const auto& p : event.paths) {
        if (is_agent_file_name(p)) return true;
        if (event.kind == K::Modify) continue;
        const fs::path parent = p.parent_path();
        if (parent != user_dir && parent != installed_dir) continue;
        // A new folder is asked of the disk; one that went only the event
        // can tell.
        if (event.kind == K::Create ? is_folder(p) : event.is_dir) return true;
    }
    return false;
}

std::unique_ptr<AgentsWatcher> start_agents_watcher(std::shared_ptr<AgentLoader> loader,
                                                    core::Sender<AgentFsEvent> changes) {
    if (!loader) return nullptr;
    auto w = std::make_unique<Watcher>(std::move(loader), std::move(changes));
    w->begin();
    return w;
}

AgentsWatch start_agents_watch(std::shared_ptr<AgentLoader> loader) {
    if (!loader) return {};
    auto [changes, received] = core::channel<AgentFsEvent>(32);
    AgentsWatch watch;
    watch.watcher = start_agents_watcher(std::move(loader), std::move(changes));
    watch.changes = std::make_shared<core::Receiver<AgentFsEvent>>(std::move(received));
    return watch;
}

}  // namespace orvo::agent
