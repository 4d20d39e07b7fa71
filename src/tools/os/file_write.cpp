#include "tools/os/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>

#include <fmt/format.h>

namespace orvo::tools::os {

namespace fs = std::filesystem;

namespace {

// Closes a descriptor on every way out.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

// Writes `data` in place (create or truncate, mode 0666 before the umask).
std::optional<int> write_in_place(const std::string& path, std::string_view data, bool append) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    Fd f;
    f.fd = ::open(path.c_str(), flags | O_NONBLOCK, 0666);
    if (f.fd < 0) return errno;
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(f.fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(f.fd) != 0) {
        f.fd = -1;
        return errno;
    }
    f.fd = -1;
    return std::nullopt;
}

// Replaces the file with `data` through a temporary file in the same folder
// (flushed, then renamed over it), so a failure never leaves a half-written
// file. The old file's mode (and owner, when we may set it) carries over; a
// new file gets 0666 before the umask. A link is written through to its
// target; a file with several hard links, or one that is not a regular
// file, is written in place so the other names keep seeing it.
std::optional<int> write_replacing(const std::string& path, std::string_view data) {
    std::string target = path;
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        char* real = ::realpath(path.c_str(), nullptr);
        if (!real) return write_in_place(path, data, false);
        target = real;
        std::free(real);
    }
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && (!S_ISREG(st.st_mode) || st.st_nlink > 1)) return write_in_place(target, data, false);

    const fs::path tp(target);
    const std::string dir = tp.has_parent_path() ? tp.parent_path().string() : std::string(".");
    const std::string name = tp.filename().string();
    std::random_device rd;
    Fd tmp;
    std::string tmp_path;
    for (int attempt = 0; attempt < 16 && tmp.fd < 0; ++attempt) {
        tmp_path = fmt::format("{}/.{}.orvo-{:08x}", dir, name, rd());
        tmp.fd = ::open(tmp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
        if (tmp.fd < 0 && errno != EEXIST) return errno;
    }
    if (tmp.fd < 0) return EEXIST;
    auto fail = [&](int e) {
        ::close(tmp.fd);
        tmp.fd = -1;
        ::unlink(tmp_path.c_str());
        return e;
    };
    if (exists) {
        if (::fchmod(tmp.fd, st.st_mode & 07777) != 0) return fail(errno);
        if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) (void)!::fchown(tmp.fd, st.st_uid, st.st_gid);
    }
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(tmp.fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(tmp.fd) != 0) return fail(errno);
    if (::close(tmp.fd) != 0) {
        tmp.fd = -1;
        const int e = errno;
        ::unlink(tmp_path.c_str());
        return e;
    }
    tmp.fd = -1;
    if (::rename(tmp_path.c_str(), target.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmp_path.c_str());
        return e;
    }
    return std::nullopt;
}

}  // namespace orvo::tools::os
