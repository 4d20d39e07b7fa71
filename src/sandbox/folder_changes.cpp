/*
 * Collects folder changes from one non-blocking inotify descriptor. add() and remove() manage the
 * watches, and take() drains the queue into a list of distinct watch numbers. removed_ links them:
 * it holds watches ended by remove() until take() meets their closing event and swallows it.
 */
#include "sandbox/folder_changes.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>

namespace orvo::sandbox {

namespace {

// IN_ONLYDIR is no event but a condition: adding a path that is not a folder fails.
constexpr std::uint32_t kChanges = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

std::unique_ptr<FolderChanges> FolderChanges::open() {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::unique_ptr<FolderChanges>(new FolderChanges(fd));
}

FolderChanges::~FolderChanges() {
    try {
        std::thread([fd = fd_] { ::close(fd); }).detach();
    } catch (const std::system_error&) {
        ::close(fd_);  // no thread to be had: the wait is ours
    }
}

int FolderChanges::add(const std::string& folder, bool follow) {
    const int watch = ::inotify_add_watch(fd_, folder.c_str(), kChanges | (follow ? 0 : IN_DONT_FOLLOW));
    if (watch >= 0) std::erase(removed_, watch);
    return watch < 0 ? -1 : watch;
}

void FolderChanges::remove(int watch) {
    // The kernel follows a removal with IN_IGNORED. For a watch that already ended by itself the
    // call fails and nothing is remembered, so that ending still counts as a change.
    if (::inotify_rm_watch(fd_, watch) == 0) removed_.push_back(watch);
}

FolderChanges::Changes FolderChanges::take() {
    Changes out;
    alignas(inotify_event) char buf[8192];
    while (true) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // EAGAIN means the queue is drained, the normal way out; any other ending leaves the
            // state unknown.
            out.unknown = n == 0 || errno != EAGAIN;
            break;
        }
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            inotify_event ev;
            std::memcpy(&ev, buf + at, sizeof ev);
            // Events vary in length: with a 16-byte name field, at moves by 32.
            at += static_cast<ssize_t>(sizeof ev + ev.len);
            if (ev.mask & IN_Q_OVERFLOW) {
                out.unknown = true;
                continue;
            }
            // The end of a watch we stopped ourselves tells of no change.
            if ((ev.mask & IN_IGNORED) && std::find(removed_.begin(), removed_.end(), ev.wd) != removed_.end()) {
                std::erase(removed_, ev.wd);
                continue;
            }
            if (std::find(out.watches.begin(), out.watches.end(), ev.wd) == out.watches.end())
                out.watches.push_back(ev.wd);
        }
    }
    return out;
}

}  // namespace orvo::sandbox
