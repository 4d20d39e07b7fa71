/*
 * Reads and writes whole files with POSIX calls. Replacing writes go through write_atomic, which
 * fills a temporary file and renames it over the target. First-start files may skip the flush:
 * their paths collect in one shared, mutex-guarded list until flush_first_files syncs them and
 * ends the deferral.
 */
#include "core/fs.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <vector>

namespace orvo::core {
namespace {

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

// Makes a rename in the folder durable. Failures are ignored, since the file is already in place
// by then. An empty path comes from a bare file name and means the working folder.
void sync_dir(const std::filesystem::path& dir) {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Writes `data` to a temporary file beside `path` that carries `mode` from
// the start and renames it over `path`; with `flush` the file is on disk
// before the rename and the folder after it.
std::expected<void, std::error_code> write_atomic(const std::filesystem::path& path, std::string_view data, mode_t mode,
                                                  bool flush);

}  // namespace

std::optional<int> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // A write that makes no progress is reported as EIO, as retrying it could loop forever.
        if (n == 0) return EIO;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

std::optional<int> write_new_file(const std::filesystem::path& path, std::string_view data, mode_t mode) {
    // O_EXCL makes the call fail if the name exists, so the unlink below removes only a file
    // created here.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return errno;
    std::optional<int> failed = write_all(fd, data);
    // close can report a late write error, so it counts as a failure, but an earlier errno is
    // kept.
    if (::close(fd) != 0 && !failed) failed = errno;
    if (failed) ::unlink(path.c_str());
    return failed;
}

std::optional<int> ensure_own_dir(const std::filesystem::path& dir, bool narrow) {
    // EEXIST says only that the name is taken; the checks below decide whether it is a usable
    // folder.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    struct stat st {};
    // lstat looks at the name itself, so a link to a folder is seen as a link and gives ENOTDIR.
    if (::lstat(dir.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    if (st.st_uid != ::geteuid()) return EPERM;
    if (narrow && (st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return errno;
    return std::nullopt;
}

namespace {

// The files written unflushed while the deferral is on.
struct FirstFiles {
    std::mutex mutex;
    bool deferring = false;
    std::vector<std::filesystem::path> unflushed;
};

FirstFiles& first_files() {
    static FirstFiles files;
    return files;
}

void sync_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;  // gone or replaced meanwhile: its replacement was flushed
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path, std::string_view data,
                                                       mode_t mode) {
    return write_atomic(path, data, mode, true);
}

std::expected<void, std::error_code> write_first_file(const std::filesystem::path& path, std::string_view data,
                                                      mode_t mode) {
    auto& files = first_files();
    std::error_code ec;
    // Looks at the name without following it, so a dangling link counts as existing. When the
    // status cannot be read the type is not not_found either, and the write is flushed.
    const bool is_new = std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found;
    {
        std::lock_guard lock(files.mutex);
        // This write runs with the mutex held, so write_atomic must not take it.
        if (!files.deferring || !is_new) return write_atomic(path, data, mode, true);
    }
    auto written = write_atomic(path, data, mode, false);
    if (!written) return written;
    std::lock_guard lock(files.mutex);
    // Checked again because the lock was free during the write. If flush_first_files ran in
    // between, its list is already taken and a path added now would be left waiting.
    if (files.deferring) {
        files.unflushed.push_back(path);
        return {};
    }
    // The flush ran meanwhile and did not see this one.
    sync_file(path);
    sync_dir(path.parent_path());
    return {};
}

void defer_first_file_flushes() {
    auto& files = first_files();
    std::lock_guard lock(files.mutex);
    files.deferring = true;
}

void flush_first_files() {
    auto& files = first_files();
    std::vector<std::filesystem::path> unflushed;
    {
        std::lock_guard lock(files.mutex);
        files.deferring = false;
        // Taking the list in one swap lets the slow syncs run without the lock.
        unflushed.swap(files.unflushed);
    }
    // A set, so ten files in one folder cost one folder sync. Folders follow the files, so
    // contents reach the disk before the names are made durable.
    std::set<std::filesystem::path> folders;
    for (const auto& path : unflushed) {
        sync_file(path);
        folders.insert(path.parent_path());
    }
    for (const auto& folder : folders) sync_dir(folder);
}

namespace {
std::expected<void, std::error_code> write_atomic(const std::filesystem::path& path, std::string_view data, mode_t mode,
                                                  bool flush) {
    const std::filesystem::path dir = path.parent_path();
    // The temporary file sits in the target's folder because rename cannot cross file systems. For
    // "a.json" the name is ".a.json.tmp-" and six characters that mkostemp fills in within templ.
    std::string templ = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    // mkostemp creates the file exclusively with mode 0600; fchmod then sets
    // the wanted mode exactly (umask does not apply to it).
    int fd = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    // The error arrives as an argument, so errno is read before close and unlink can change it.
    auto fail = [&](std::error_code ec) -> std::expected<void, std::error_code> {
        ::close(fd);
        ::unlink(templ.c_str());
        return std::unexpected(ec);
    };
    if (::fchmod(fd, mode) != 0) return fail(last_error());
    if (auto err = write_all(fd, data)) return fail(std::error_code(*err, std::system_category()));
    // Without this flush before the rename, a crash could leave the new name on a file whose data
    // never reached the disk.
    if (flush && ::fsync(fd) != 0) return fail(last_error());
    // fail is not used from here on: it would close the descriptor a second time, and another
    // thread may have been given that number by then.
    if (::close(fd) != 0) {
        std::error_code ec = last_error();
        ::unlink(templ.c_str());
        return std::unexpected(ec);
    }
    if (::rename(templ.c_str(), path.c_str()) != 0) {
        std::error_code ec = last_error();
        ::unlink(templ.c_str());
        return std::unexpected(ec);
    }
    if (flush) sync_dir(dir);
    return {};
}
}  // namespace

// Reads until end of file rather than trusting a reported size, which also suits /proc files,
// whose size is given as 0.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    std::string out;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved before close, which may overwrite errno.
            std::error_code ec = last_error();
            ::close(fd);
            return std::unexpected(ec);
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace orvo::core
