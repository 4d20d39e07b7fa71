#include "platform/fs_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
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

class InotifyWatcher final : public RecursiveWatcher {
public:
    InotifyWatcher(fs::path root, FsWatchCallback callback, FsWatchOptions options, int ifd, int efd)
        : root_(std::move(root)), callback_(std::move(callback)), options_(std::move(options)), ifd_(ifd),
          efd_(efd) {}

    ~InotifyWatcher() override {
        stop();
        ::close(ifd_);
        ::close(efd_);
    }

    std::expected<void, std::string> set_up() {
        std::vector<FsWatchMessage> out;
        std::set<std::pair<dev_t, ino_t>> visited;
        if (auto r = add_tree(root_, false, visited, out, true); !r) return r;
        // Errors below the root (a sub-folder that could not be watched) are
        // reported through the callback once the thread runs.
        startup_messages_ = std::move(out);
        thread_ = std::thread([this] {
            core::name_this_thread("fs watch");
            run();
        });
        return {};
    }

    std::size_t watch_count() const override {
        std::lock_guard lock(mutex_);
        return wds_.size();
    }

    void stop() override {
        std::call_once(stopped_, [this] {
            uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(efd_, &one, sizeof one);
            if (thread_.joinable()) thread_.join();
        });
    }

private:
    // Watches `dir` and the folders below it. With `synthetic`, every entry
    // found is reported as a create.
    std::expected<void, std::string> add_tree(const fs::path& dir, bool synthetic,
                                              std::set<std::pair<dev_t, ino_t>>& visited,
                                              std::vector<FsWatchMessage>& out, bool is_root = false) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            if (is_root) return std::unexpected("not a folder: " + dir.string());
            return {};
        }
        if (!visited.insert({st.st_dev, st.st_ino}).second) return {};
        int wd = ::inotify_add_watch(ifd_, dir.c_str(), kDirMask);
        if (wd < 0) {
            int err = errno;
            if (is_root) return std::unexpected(add_watch_error(dir, err));
            // Gone again before we got to it: nothing to report.
            if (err != ENOENT && err != ENOTDIR) out.emplace_back(FsWatchError{add_watch_error(dir, err), false});
            return {};
        }
        {
            std::lock_guard lock(mutex_);
            auto [it, inserted] = wds_.try_emplace(wd, dir);
            // The same folder already watched under another path (a link):
            // keep the first path and do not walk it twice.
            if (!inserted && it->second != dir) return {};
        }
        if (is_root) root_wd_ = wd;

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
            std::lock_guard lock(mutex_);
            for (auto it = wds_.begin(); it != wds_.end();) {
                if (it->first != root_wd_ && has_prefix(it->second, dir)) {
                    gone.push_back(it->first);
                    it = wds_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (int wd : gone) ::inotify_rm_watch(ifd_, wd);
    }

    void rename_tree(const fs::path& from, const fs::path& to) {
        std::lock_guard lock(mutex_);
        for (auto& [wd, path] : wds_) {
            if (wd != root_wd_ && has_prefix(path, from)) path = replace_prefix(path, from, to);
        }
    }

    // Walks the whole tree again after lost events, joining folders that
    // were missed. No events are made up for what it finds.
    void rescan(std::vector<FsWatchMessage>& out) {
        std::set<std::pair<dev_t, ino_t>> visited;
        (void)add_tree(root_, false, visited, out, true);
    }

    void deliver(std::vector<FsWatchMessage>& out) {
        for (auto& m : out) {
            if (auto* ev = std::get_if<FsEvent>(&m); ev && options_.accept && !options_.accept(*ev)) continue;
            try {
                callback_(std::move(m));
            } catch (...) {
                // A listener's fault must not end the watch.
            }
        }
        out.clear();
    }

    // Handles one buffer of inotify records.
    void handle_batch(const char* buf, ssize_t len, std::vector<FsWatchMessage>& out, bool& overflowed) {
        for (const char* p = buf; p < buf + len;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(p);
            p += sizeof(inotify_event) + ev->len;
            if (ev->mask & IN_Q_OVERFLOW) {
                overflowed = true;
                continue;
            }
            if (ev->mask & IN_IGNORED) {
                bool was_root = false;
                {
                    std::lock_guard lock(mutex_);
                    if (wds_.erase(ev->wd) > 0 && ev->wd == root_wd_) was_root = true;
                }
                if (was_root) out.emplace_back(FsWatchError{"watched folder is gone: " + root_.string(), false});
                continue;
            }
            fs::path dir;
            {
                std::lock_guard lock(mutex_);
                auto it = wds_.find(ev->wd);
                if (it == wds_.end()) continue;
                dir = it->second;
            }
            bool is_dir = (ev->mask & IN_ISDIR) != 0;
            fs::path path = ev->len > 0 && ev->name[0] != '\0' ? dir / ev->name : dir;

            if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                // Below the root the parent's own record tells the same.
                if (ev->wd == root_wd_) {
                    out.emplace_back(FsEvent{ev->mask & IN_DELETE_SELF ? FsEventKind::Remove : FsEventKind::Other,
                                             {path}, true, false});
                }
                continue;
            }
            if (ev->mask & IN_UNMOUNT) {
                out.emplace_back(FsEvent{FsEventKind::Other, {path}, true, false});
                continue;
            }
            if (ev->mask & IN_MOVED_FROM) {
                pending_moves_[ev->cookie] = PendingMove{path, is_dir};
                out.emplace_back(FsEvent{FsEventKind::Remove, {path}, is_dir, false});
                continue;
            }
            if (ev->mask & IN_MOVED_TO) {
                out.emplace_back(FsEvent{FsEventKind::Create, {path}, is_dir, false});
                auto it = pending_moves_.find(ev->cookie);
                if (it != pending_moves_.end()) {
                    if (is_dir) rename_tree(it->second.path, path);
                    pending_moves_.erase(it);
                }
                // Whether it came from inside the tree or from outside, what
                // now lies below the new path is reported as created.
                if (is_dir) add_new_dir(path, out);
                continue;
            }
            if (ev->mask & IN_CREATE) {
                out.emplace_back(FsEvent{FsEventKind::Create, {path}, is_dir, false});
                if (is_dir) add_new_dir(path, out);
                continue;
            }
            if (ev->mask & IN_DELETE) {
                out.emplace_back(FsEvent{FsEventKind::Remove, {path}, is_dir, false});
                continue;
            }
            if (ev->mask & (IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE)) {
                out.emplace_back(FsEvent{FsEventKind::Modify, {path}, is_dir, false});
                continue;
            }
        }
    }

    // Folders moved away with no second half in the tree leave the watch.
    void settle_moves() {
        for (auto& [cookie, move] : pending_moves_) {
            if (move.is_dir) remove_tree(move.path);
        }
        pending_moves_.clear();
    }

    void run() {
        deliver(startup_messages_);
        // Large enough for many records; a record is at most
        // sizeof(inotify_event) + NAME_MAX + 1 bytes.
        // On the heap: as a thread_local it sat in every thread's static
        // TLS block, zeroed by each thread's start.
        constexpr std::size_t kBufSize = 64 * 1024;
        static_assert(alignof(inotify_event) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
        auto storage = std::make_unique_for_overwrite<char[]>(kBufSize);
        char* buf = storage.get();
        std::vector<FsWatchMessage> out;
        for (;;) {
            pollfd fds[2] = {{ifd_, POLLIN, 0}, {efd_, POLLIN, 0}};
            int timeout = pending_moves_.empty() ? -1 : kMovePairWaitMs;
            int n = ::poll(fds, 2, timeout);
            if (n < 0) {
                if (errno == EINTR) continue;
                out.emplace_back(FsWatchError{std::string("watch failed: ") + std::strerror(errno), false});
                deliver(out);
                return;
            }
            if (fds[1].revents & POLLIN) return;
            if (n == 0) {
                settle_moves();
                continue;
            }
            bool overflowed = false;
            for (;;) {
                ssize_t len = ::read(ifd_, buf, kBufSize);
                if (len <= 0) break;
                handle_batch(buf, len, out, overflowed);
            }
            if (overflowed) {
                out.emplace_back(FsWatchError{"event queue overflow", true});
                settle_moves();
                rescan(out);
            }
            deliver(out);
        }
    }

    fs::path root_;
    FsWatchCallback callback_;
    FsWatchOptions options_;
    int ifd_;
    int efd_;
    int root_wd_ = -1;
    mutable std::mutex mutex_;
    std::map<int, fs::path> wds_;
    std::map<uint32_t, PendingMove> pending_moves_;
    std::vector<FsWatchMessage> startup_messages_;
    std::thread thread_;
    std::once_flag stopped_;
};

}  // namespace

std::expected<std::unique_ptr<RecursiveWatcher>, std::string> RecursiveWatcher::start(const fs::path& root,
                                                                                      FsWatchCallback callback,
                                                                                      FsWatchOptions options) {
    std::error_code ec;
    fs::path abs = fs::absolute(root, ec).lexically_normal();
    if (ec) return std::unexpected("failed to watch " + root.string() + ": " + ec.message());
    if (!abs.empty() && abs.filename().empty()) abs = abs.parent_path();
    int ifd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (ifd < 0) {
        if (errno == EMFILE) return std::unexpected("inotify instance limit reached (fs.inotify.max_user_instances)");
        return std::unexpected(std::string("failed to start inotify: ") + std::strerror(errno));
    }
    int efd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (efd < 0) {
        int err = errno;
        ::close(ifd);
        return std::unexpected(std::string("failed to start watcher: ") + std::strerror(err));
    }
    auto w = std::make_unique<InotifyWatcher>(abs, std::move(callback), std::move(options), ifd, efd);
    if (auto r = w->set_up(); !r) return std::unexpected(r.error());
    return w;
}

}  // namespace orvo::platform
