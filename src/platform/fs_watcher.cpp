#include "platform/fs_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "core/thread_name.h"

namespace orvo::platform {

namespace fs = std::filesystem;

const char* fs_event_kind_name(FsEventKind kind) {
    switch (kind) {
    case FsEventKind::Any: return "any";
    case FsEventKind::Access: return "access";
    case FsEventKind::Create: return "create";
    case FsEventKind::Modify: return "modify";
    case FsEventKind::Remove: return "remove";
    case FsEventKind::Other: return "other";
    }
    return "other";
}

namespace {

constexpr uint32_t kDirMask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM |
                              IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// How long a move's second half may lag behind its first half before the
// folder counts as moved out of the tree.
constexpr int kMovePairWaitMs = 20;

std::string add_watch_error(const fs::path& dir, int err) {
    if (err == ENOSPC) return "inotify watch limit reached (fs.inotify.max_user_watches)";
    return "failed to watch " + dir.string() + ": " + std::strerror(err);
}

// True when `p` is `prefix` or lies below it (by whole components).
bool has_prefix(const fs::path& p, const fs::path& prefix) {
    auto pi = p.begin();
    for (auto qi = prefix.begin(); qi != prefix.end(); ++qi, ++pi) {
        if (pi == p.end() || *pi != *qi) return false;
    }
    return true;
}

fs::path replace_prefix(const fs::path& p, const fs::path& from, const fs::path& to) {
    fs::path out = to;
    auto pi = p.begin();
    for (auto qi = from.begin(); qi != from.end(); ++qi) ++pi;
    for (; pi != p.end(); ++pi) out /= *pi;
    return out;
}

struct PendingMove {
    fs::path path;
    bool is_dir = false;
};

class WatchTree;

// The one inotify instance of the process and its thread ("fs watch"):
// every watcher's folders are watches of this instance, and the thread
// hands each record to the watchers subscribed to its watch descriptor.
// Two watchers of one folder share its descriptor; the kernel watch is
// removed when the last of them lets it go.
//
// Everything that changes the tables (a watcher starting, stopping, joining
// or leaving folders) holds `mu_`; the thread holds it while it handles one
// round of records, so a watcher that stopped gets no callback afterwards.
// The mutex is recursive because callbacks run inside a round and may start
// or stop watchers.
class InotifyHub {
public:
    // The process's hub, made on first use; an error when inotify cannot
    // be set up (then the next call tries again).
    static std::expected<InotifyHub*, Error> get() {
        static std::mutex made_mu;
        static InotifyHub* hub = nullptr;
        std::lock_guard lock(made_mu);
        if (hub) return hub;
        int ifd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (ifd < 0) {
            if (errno == EMFILE)
                return std::unexpected("inotify instance limit reached (fs.inotify.max_user_instances)");
            return std::unexpected(std::string("failed to start inotify: ") + std::strerror(errno));
        }
        int efd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (efd < 0) {
            int err = errno;
            ::close(ifd);
            return std::unexpected(std::string("failed to start watcher: ") + std::strerror(err));
        }
        // Lives as long as the process: watchers may be stopped by static
        // destructors in any order.
        hub = new InotifyHub(ifd, efd);
        return hub;
    }

    std::recursive_mutex& mutex() { return mu_; }

    // A watch of `dir` for `tree`: its descriptor, or the errno.
    std::expected<int, int> add_watch(WatchTree* tree, const fs::path& dir) {
        std::lock_guard lock(mu_);
        int wd = ::inotify_add_watch(ifd_, dir.c_str(), kDirMask);
        if (wd < 0) return std::unexpected(errno);
        subscribers_[wd].insert(tree);
        return wd;
    }

    // `tree` no longer wants `wd`; the last one out removes the watch.
    void release(WatchTree* tree, int wd) {
        std::lock_guard lock(mu_);
        auto it = subscribers_.find(wd);
        if (it == subscribers_.end()) return;
        it->second.erase(tree);
        if (!it->second.empty()) return;
        subscribers_.erase(it);
        ::inotify_rm_watch(ifd_, wd);
    }

    void join(const std::shared_ptr<WatchTree>& tree) {
        std::lock_guard lock(mu_);
        trees_.push_back(tree);
        wake();
    }

    void leave(const WatchTree* tree) {
        std::lock_guard lock(mu_);
        std::erase_if(trees_, [tree](const auto& t) { return t.get() == tree; });
    }

private:
    InotifyHub(int ifd, int efd) : ifd_(ifd), efd_(efd) {
        std::thread([this] {
            core::name_this_thread("fs watch");
            run();
        }).detach();
    }

    void wake() {
        uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(efd_, &one, sizeof one);
    }

    // Milliseconds until the first watcher's move pairing runs out; -1: none.
    int poll_timeout();
    void round(char* buf, std::size_t size, bool readable);
    void run();

    const int ifd_;
    const int efd_;
    std::recursive_mutex mu_;
    std::map<int, std::set<WatchTree*>> subscribers_;
    std::vector<std::shared_ptr<WatchTree>> trees_;
};

// One watcher's tree: its folders by watch descriptor, the moves waiting for
// their second half and what is to be reported. Used under the hub's mutex
// (watch_count excepted).
class WatchTree {
public:
    WatchTree(InotifyHub& hub, fs::path root, FsWatchCallback callback, FsWatchOptions options)
        : hub_(hub), root_(std::move(root)), callback_(std::move(callback)), options_(std::move(options)) {}

    std::expected<void, Error> set_up() {
        std::set<std::pair<dev_t, ino_t>> visited;
        // Errors below the root (a sub-folder that could not be watched) are
        // reported through the callback by the hub's thread.
        return add_tree(root_, false, visited, out_, true);
    }

    std::size_t watch_count() const {
        std::lock_guard lock(wds_mu_);
        return wds_.size();
    }

    // Lets every watch go; nothing is delivered any more.
    void stop() {
        stopped_ = true;
        std::vector<int> gone;
        {
            std::lock_guard lock(wds_mu_);
            for (const auto& [wd, path] : wds_) gone.push_back(wd);
            wds_.clear();
        }
        for (int wd : gone) hub_.release(this, wd);
        out_.clear();
        pending_moves_.clear();
    }

    bool stopped() const { return stopped_; }
    bool live() const { return live_ && !stopped_; }
    void make_live() { live_ = true; }

    std::optional<std::chrono::steady_clock::time_point> settle_at() const {
        if (pending_moves_.empty()) return std::nullopt;
        return settle_at_;
    }

    // One record of a descriptor this tree watches.
    void handle(const inotify_event* ev) {
        if (ev->mask & IN_IGNORED) {
            bool was_root = false;
            {
                std::lock_guard lock(wds_mu_);
                if (wds_.erase(ev->wd) > 0 && ev->wd == root_wd_) was_root = true;
            }
            if (was_root) out_.emplace_back(FsWatchError{"watched folder is gone: " + root_.string(), false});
            return;
        }
        fs::path dir;
        {
            std::lock_guard lock(wds_mu_);
            auto it = wds_.find(ev->wd);
            if (it == wds_.end()) return;
            dir = it->second;
        }
        bool is_dir = (ev->mask & IN_ISDIR) != 0;
        fs::path path = ev->len > 0 && ev->name[0] != '\0' ? dir / ev->name : dir;

        if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
            // Below the root the parent's own record tells the same.
            if (ev->wd == root_wd_) {
                out_.emplace_back(FsEvent{ev->mask & IN_DELETE_SELF ? FsEventKind::Remove : FsEventKind::Other,
                                          {path}, true, false});
            }
            return;
        }
        if (ev->mask & IN_UNMOUNT) {
            out_.emplace_back(FsEvent{FsEventKind::Other, {path}, true, false});
            return;
        }
        if (ev->mask & IN_MOVED_FROM) {
            pending_moves_[ev->cookie] = PendingMove{path, is_dir};
            out_.emplace_back(FsEvent{FsEventKind::Remove, {path}, is_dir, false});
            return;
        }
        if (ev->mask & IN_MOVED_TO) {
            out_.emplace_back(FsEvent{FsEventKind::Create, {path}, is_dir, false});
            auto it = pending_moves_.find(ev->cookie);
            if (it != pending_moves_.end()) {
                if (is_dir) rename_tree(it->second.path, path);
                pending_moves_.erase(it);
            }
            // Whether it came from inside the tree or from outside, what
            // now lies below the new path is reported as created.
            if (is_dir) add_new_dir(path, out_);
            return;
        }
        if (ev->mask & IN_CREATE) {
            out_.emplace_back(FsEvent{FsEventKind::Create, {path}, is_dir, false});
            if (is_dir) add_new_dir(path, out_);
            return;
        }
        if (ev->mask & IN_DELETE) {
            out_.emplace_back(FsEvent{FsEventKind::Remove, {path}, is_dir, false});
            return;
        }
        if (ev->mask & (IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE)) {
            out_.emplace_back(FsEvent{FsEventKind::Modify, {path}, is_dir, false});
            return;
        }
    }

    // Events were lost: the error, then the whole tree walked again,
    // joining folders that were missed (no events are made up for them).
    void overflowed() {
        out_.emplace_back(FsWatchError{"event queue overflow", true});
        settle_moves();
        std::set<std::pair<dev_t, ino_t>> visited;
        (void)add_tree(root_, false, visited, out_, true);
    }

    void failed(const std::string& text) { out_.emplace_back(FsWatchError{text, false}); }

    // After a round that handed it records: the moves still unpaired get
    // their time to pair from now.
    void touched(std::chrono::steady_clock::time_point now) {
        if (!pending_moves_.empty()) settle_at_ = now + std::chrono::milliseconds(kMovePairWaitMs);
    }

    // Folders moved away with no second half in the tree leave the watch.
    void settle_moves() {
        for (auto& [cookie, move] : pending_moves_) {
            if (move.is_dir) remove_tree(move.path);
        }
        pending_moves_.clear();
    }

    void deliver() {
        auto out = std::move(out_);
        out_.clear();
        for (auto& m : out) {
            // A callback may stop this watcher.
            if (stopped_) return;
            if (auto* ev = std::get_if<FsEvent>(&m); ev && options_.accept && !options_.accept(*ev)) continue;
            try {
                callback_(std::move(m));
            } catch (...) {
                // A listener's fault must not end the watch.
            }
        }
    }

private:
    // Watches `dir` and the folders below it. With `synthetic`, every entry
    // found is reported as a create.
    std::expected<void, Error> add_tree(const fs::path& dir, bool synthetic, std::set<std::pair<dev_t, ino_t>>& visited,
                                        std::vector<FsWatchMessage>& out, bool is_root = false) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            if (is_root) return std::unexpected("not a folder: " + dir.string());
            return {};
        }
        if (!visited.insert({st.st_dev, st.st_ino}).second) return {};
        auto wd = hub_.add_watch(this, dir);
        if (!wd) {
            int err = wd.error();
            if (is_root) return std::unexpected(add_watch_error(dir, err));
            // Gone again before we got to it: nothing to report.
            if (err != ENOENT && err != ENOTDIR) out.emplace_back(FsWatchError{add_watch_error(dir, err), false});
            return {};
        }
        {
            std::lock_guard lock(wds_mu_);
            auto [it, inserted] = wds_.try_emplace(*wd, dir);
            // The same folder already watched under another path (a link):
            // keep the first path and do not walk it twice.
            if (!inserted && it->second != dir) return {};
        }
        if (is_root) root_wd_ = *wd;

        std::error_code ec;
        std::vector<std::pair<std::string, fs::directory_entry>> entries;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            entries.emplace_back(it->path().filename().string(), *it);
        }
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [name, entry] : entries) {
            std::error_code e2;
            bool link = entry.is_symlink(e2);
            bool is_dir = (link && !options_.follow_links) ? false : entry.is_directory(e2);
            if (synthetic) out.emplace_back(FsEvent{FsEventKind::Create, {entry.path()}, is_dir, true});
            if (is_dir && (!options_.watch_dir || options_.watch_dir(entry.path()))) {
                (void)add_tree(entry.path(), synthetic, visited, out);
            }
        }
        return {};
    }

    void add_new_dir(const fs::path& dir, std::vector<FsWatchMessage>& out) {
        if (options_.watch_dir && !options_.watch_dir(dir)) return;
        std::set<std::pair<dev_t, ino_t>> visited;
        (void)add_tree(dir, true, visited, out);
    }

    // Drops the watches of `dir` and of everything below it.
    void remove_tree(const fs::path& dir) {
        std::vector<int> gone;
        {
            std::lock_guard lock(wds_mu_);
            for (auto it = wds_.begin(); it != wds_.end();) {
                if (it->first != root_wd_ && has_prefix(it->second, dir)) {
                    gone.push_back(it->first);
                    it = wds_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (int wd : gone) hub_.release(this, wd);
    }

    void rename_tree(const fs::path& from, const fs::path& to) {
        std::lock_guard lock(wds_mu_);
        for (auto& [wd, path] : wds_) {
            if (wd != root_wd_ && has_prefix(path, from)) path = replace_prefix(path, from, to);
        }
    }

    InotifyHub& hub_;
    fs::path root_;
    FsWatchCallback callback_;
    FsWatchOptions options_;
    int root_wd_ = -1;
    std::atomic<bool> stopped_{false};
    bool live_ = false;
    mutable std::mutex wds_mu_;
    std::map<int, fs::path> wds_;
    std::map<uint32_t, PendingMove> pending_moves_;
    std::chrono::steady_clock::time_point settle_at_{};
    std::vector<FsWatchMessage> out_;
};

int InotifyHub::poll_timeout() {
    std::lock_guard lock(mu_);
    std::optional<std::chrono::steady_clock::time_point> first;
    for (const auto& t : trees_)
        if (auto at = t->settle_at(); at && (!first || *at < *first)) first = at;
    if (!first) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*first - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count() + 1, 0, kMovePairWaitMs));
}

void InotifyHub::round(char* buf, std::size_t size, bool readable) {
    std::lock_guard lock(mu_);
    // Watchers that joined since the last round report what they found
    // while setting up before anything that happened after.
    for (const auto& t : std::vector(trees_)) {
        if (t->live() || t->stopped()) continue;
        t->make_live();
        t->deliver();
    }
    std::set<std::shared_ptr<WatchTree>> touched;
    bool overflowed = false;
    while (readable) {
        ssize_t len = ::read(ifd_, buf, size);
        if (len <= 0) break;
        for (const char* p = buf; p < buf + len;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(p);
            p += sizeof(inotify_event) + ev->len;
            if (ev->mask & IN_Q_OVERFLOW) {
                overflowed = true;
                continue;
            }
            auto it = subscribers_.find(ev->wd);
            if (it == subscribers_.end()) continue;
            for (const auto& t : trees_) {
                if (!t->live() || !it->second.contains(t.get())) continue;
                t->handle(ev);
                touched.insert(t);
            }
            // The kernel dropped the watch: nobody holds it any more.
            if (ev->mask & IN_IGNORED) subscribers_.erase(ev->wd);
        }
    }
    if (overflowed)
        for (const auto& t : trees_)
            if (t->live()) {
                t->overflowed();
                touched.insert(t);
            }
    const auto now = std::chrono::steady_clock::now();
    for (const auto& t : std::vector(trees_)) {
        if (!t->live()) continue;
        if (touched.contains(t)) {
            t->touched(now);
        } else if (auto at = t->settle_at(); at && *at <= now) {
            t->settle_moves();
        }
        t->deliver();
    }
}

void InotifyHub::run() {
    // Large enough for many records; a record is at most
    // sizeof(inotify_event) + NAME_MAX + 1 bytes.
    constexpr std::size_t kBufSize = 64 * 1024;
    static_assert(alignof(inotify_event) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    auto storage = std::make_unique_for_overwrite<char[]>(kBufSize);
    for (;;) {
        pollfd fds[2] = {{ifd_, POLLIN, 0}, {efd_, POLLIN, 0}};
        int n = ::poll(fds, 2, poll_timeout());
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::string text = std::string("watch failed: ") + std::strerror(errno);
            std::lock_guard lock(mu_);
            for (const auto& t : std::vector(trees_)) {
                t->failed(text);
                t->make_live();
                t->deliver();
            }
            return;
        }
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] auto r = ::read(efd_, &count, sizeof count);
        }
        round(storage.get(), kBufSize, (fds[0].revents & POLLIN) != 0);
    }
}

class InotifyWatcher final : public RecursiveWatcher {
public:
    InotifyWatcher(InotifyHub& hub, std::shared_ptr<WatchTree> tree) : hub_(hub), tree_(std::move(tree)) {}
    ~InotifyWatcher() override { stop(); }

    std::size_t watch_count() const override { return tree_->watch_count(); }

    void stop() override {
        std::call_once(stopped_, [this] {
            // Waits for the round under way (unless called from inside it):
            // no callback of this watcher runs after this.
            std::lock_guard lock(hub_.mutex());
            tree_->stop();
            hub_.leave(tree_.get());
        });
    }

private:
    InotifyHub& hub_;
    std::shared_ptr<WatchTree> tree_;
    std::once_flag stopped_;
};

}  // namespace

std::expected<std::unique_ptr<RecursiveWatcher>, Error> RecursiveWatcher::start(const fs::path& root,
                                                                                FsWatchCallback callback,
                                                                                FsWatchOptions options) {
    std::error_code ec;
    fs::path abs = fs::absolute(root, ec).lexically_normal();
    if (ec) return std::unexpected("failed to watch " + root.string() + ": " + ec.message());
    if (!abs.empty() && abs.filename().empty()) abs = abs.parent_path();
    auto hub = InotifyHub::get();
    if (!hub) return std::unexpected(hub.error());
    auto tree = std::make_shared<WatchTree>(**hub, abs, std::move(callback), std::move(options));
    {
        // The hub's thread does not hand out records while the tree is set
        // up; what happens from here on is reported after what was found.
        std::lock_guard lock((*hub)->mutex());
        if (auto r = tree->set_up(); !r) {
            tree->stop();
            return std::unexpected(r.error());
        }
        (*hub)->join(tree);
    }
    return std::make_unique<InotifyWatcher>(**hub, std::move(tree));
}

}  // namespace orvo::platform
