#pragma once
// What a file or folder looked like when it was read: its device, inode,
// type, size and both times in nanoseconds (the change time also catches a
// modification time set back). Caches of what was read from disk keep one
// per path and read again only where the stamp moved.
//
//   auto before = core::file_stamp_at(dir_fd, "plugin.json");
//   ...
//   if (core::file_stamp_at(dir_fd, "plugin.json") != before) reread();
#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <optional>

namespace orvo::core {

struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const FileStamp& other) const;
    bool is_directory() const { return S_ISDIR(mode); }
    // Both times lie before `moment`: a later change in the same clock tick
    // as `moment` still moves the stamp.
    bool settled_before(const timespec& moment) const;
};

FileStamp file_stamp_of(const struct stat& st);
// The stamp of `path` under the folder open as `dir_fd` (AT_FDCWD: the
// working folder, or `path` absolute), links followed; none when missing.
std::optional<FileStamp> file_stamp_at(int dir_fd, const char* path);

}  // namespace orvo::core
