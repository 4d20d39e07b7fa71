#pragma once
// Which watched folders changed since the last ask: an entry made, removed,
// renamed, written or given other attributes (mode, owner, extended
// attributes), or a folder itself removed or moved. The kernel queues each
// change before the call that made it returns, so a change made before an
// ask is always in its answer; one ask is one read of the queue, however
// many folders are watched.
#include <memory>
#include <string>
#include <vector>

namespace orvo::sandbox {

class FolderChanges {
public:
    // None when no watch can be had here (no inotify, its limit reached).
    static std::unique_ptr<FolderChanges> open();
    // The kernel's release of the watches waits for a grace period (some
    // milliseconds): it happens on a thread of its own.
    ~FolderChanges();
    FolderChanges(const FolderChanges&) = delete;
    FolderChanges& operator=(const FolderChanges&) = delete;

    // Watches `folder` (a link to one is followed only when `follow`); the
    // same folder twice is the same watch. Gives the watch, or -1 when the
    // folder cannot be watched: then no answer tells of it.
    int add(const std::string& folder, bool follow);
    // Stops a watch given by add(); its end is not reported as a change.
    void remove(int watch);

    struct Changes {
        std::vector<int> watches;  // each one once
        // Changes were lost (the queue overflowed) or the queue could not be
        // read: any folder may have changed.
        bool unknown = false;
        bool any() const { return unknown || !watches.empty(); }
    };
    // The changes since the last call.
    Changes take();

private:
    explicit FolderChanges(int fd) : fd_(fd) {}
    int fd_ = -1;
    std::vector<int> removed_;  // watches whose end is still to come
};

}  // namespace orvo::sandbox
