#pragma once
// A recursive file-system watcher over one folder tree.
//
// On Linux it is inotify: one instance and one thread ("fs watch") for all
// the watchers of the process, one watch per folder of each tree (two
// watchers of one folder share its watch). Folders created or moved in later join the watch, and the
// entries already inside them are reported as synthetic creates (a `cp -r`
// or a rename of a staged folder is otherwise invisible below its top).
// Moves inside the tree are paired by cookie, so the watched paths follow a
// moved folder; a folder moved out leaves the watch. A lost-events overflow
// is reported as an error with `overflow` set: whoever listens must then
// assume anything may have changed.
//
//   auto w = platform::RecursiveWatcher::start(root, [&](platform::FsWatchMessage m) {
//       queue.send(std::move(m));     // runs on the shared watch thread: never block
//   });
//   if (!w) log.warn("failed to watch dir", {{"error", w.error()}});
//
// Destroying the watcher stops it; no callback runs after that (a callback
// may itself start or stop watchers).
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/platform_error.h"

namespace orvo::platform {

enum class FsEventKind { Any, Access, Create, Modify, Remove, Other };

// One change. `paths` are absolute (the watched folder's path joined with
// the names below it); `is_dir` is true when the entry is a folder.
// `synthetic` marks creates made up for entries found in a folder that just
// joined the watch.
struct FsEvent {
    FsEventKind kind = FsEventKind::Other;
    std::vector<std::filesystem::path> paths;
    bool is_dir = false;
    bool synthetic = false;
};

// Something went wrong with the watch itself. `overflow`: the kernel's queue
// overflowed and events were lost.
struct FsWatchError {
    std::string text;
    bool overflow = false;
};

using FsWatchMessage = std::variant<FsEvent, FsWatchError>;
using FsWatchCallback = std::function<void(FsWatchMessage)>;

struct FsWatchOptions {
    // Decides whether a folder below the root is watched (the root always
    // is). Unset: every folder.
    std::function<bool(const std::filesystem::path& dir)> watch_dir;
    // Decides whether an event reaches the callback. Unset: all of them.
    // Errors always do.
    std::function<bool(const FsEvent&)> accept;
    // Folder links are followed (each folder once, by device and inode).
    bool follow_links = true;
};

class RecursiveWatcher {
public:
    // Watches `root` and everything below it. Fails with a description when
    // the root is not a folder or its watch cannot be set up (the inotify
    // limits are named in the text).
    static std::expected<std::unique_ptr<RecursiveWatcher>, Error> start(const std::filesystem::path& root,
                                                                         FsWatchCallback callback,
                                                                         FsWatchOptions options = {});
    virtual ~RecursiveWatcher() = default;

    // The number of folders watched right now.
    virtual std::size_t watch_count() const = 0;
    // Stops the watch; no callback runs once this returns. Idempotent.
    virtual void stop() = 0;
};

// The kind's lower-case name ("create", "modify", ...), for logs.
const char* fs_event_kind_name(FsEventKind kind);

}  // namespace orvo::platform
