/*
 * Stores bytes under a name inside an already opened folder, either straight into the file or
 * through a temporary file renamed over it. The replacing path falls back to the in-place one for
 * targets that a rename would detach from their other names or turn into a plain file. Both return
 * nothing on success and an errno value on failure.
 */
#include "tools/os/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

#include <fmt/format.h>

#include "core/fs.h"
#include "tools/os/checked_place.h"

namespace orvo::tools::os {

std::optional<int> write_in_place(const WriteTarget& target, std::string_view data, bool append) {
    // O_NONBLOCK makes opening a pipe that has no reader fail at once with ENXIO instead of
    // waiting for one.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (append ? O_APPEND : O_TRUNC);
    FileDescriptor file(::openat(target.dir.get(), target.name.c_str(), flags, 0666));
    if (!file.valid()) return errno;
    if (auto failed = core::write_all(file.get(), data)) return failed;
    return file.close();
}

std::optional<int> write_replacing(const WriteTarget& target, std::string_view data) {
    const int dir = target.dir.get();
    struct stat st {};
    const bool exists = ::fstatat(dir, target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && (!S_ISREG(st.st_mode) || st.st_nlink > 1)) return write_in_place(target, data, false);

    std::random_device rd;
    FileDescriptor tmp;
    std::string tmp_name;
    for (int attempt = 0; attempt < 16 && !tmp.valid(); ++attempt) {
        tmp_name = fmt::format(".{}.orvo-{:08x}", target.name, rd());
        // O_EXCL makes a taken name fail with EEXIST, which only leads to another random suffix.
        // When replacing, 0600 keeps the new content private until fchmod applies the old mode.
        tmp = FileDescriptor(::openat(dir, tmp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                                      exists ? 0600 : 0666));
        if (!tmp.valid() && errno != EEXIST) return errno;
    }
    if (!tmp.valid()) return EEXIST;
    auto fail = [&](int e) {
        (void)tmp.close();
        ::unlinkat(dir, tmp_name.c_str(), 0);
        return e;
    };
    if (exists) {
        if (::fchmod(tmp.get(), st.st_mode & 07777) != 0) return fail(errno);
        if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) (void)!::fchown(tmp.get(), st.st_uid, st.st_gid);
    }
    if (auto failed = core::write_all(tmp.get(), data)) return fail(*failed);
    // Flushed before the rename, so that after a crash the name does not point at content that
    // never reached the disk.
    if (::fsync(tmp.get()) != 0) return fail(errno);
    if (auto failed = tmp.close()) {
        ::unlinkat(dir, tmp_name.c_str(), 0);
        return failed;
    }
    if (::renameat(dir, tmp_name.c_str(), dir, target.name.c_str()) != 0) {
        const int e = errno;
        ::unlinkat(dir, tmp_name.c_str(), 0);
        return e;
    }
    return std::nullopt;
}

}  // namespace orvo::tools::os
