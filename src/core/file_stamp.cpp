/*
 * Builds file stamps from stat results and compares them. Equality needs all six fields to agree,
 * so a difference in one is enough to make a cached read stale.
 */
#include "core/file_stamp.h"

namespace orvo::core {

namespace {

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Nanoseconds count only within the same second: 5 s 900 ns lies before 6 s 100 ns.
bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

bool FileStamp::operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && mode == other.mode && size == other.size &&
           same_time(modified, other.modified) && same_time(changed, other.changed);
}

bool FileStamp::settled_before(const timespec& moment) const {
    return before(modified, moment) && before(changed, moment);
}

FileStamp file_stamp_of(const struct stat& st) {
    // Filled by position, so this order must follow the order of FileStamp's fields.
    return {st.st_dev, st.st_ino, st.st_mode, st.st_size, st.st_mtim, st.st_ctim};
}

std::optional<FileStamp> file_stamp_at(int dir_fd, const char* path) {
    struct stat st {};
    // Flag 0 makes fstatat follow links. A failure of another kind, such as a folder that may not
    // be searched, also gives none.
    if (::fstatat(dir_fd, path, &st, 0) != 0) return std::nullopt;
    return file_stamp_of(st);
}

}  // namespace orvo::core
