/*
 * Turns a requested path text into an open descriptor of a regular file inside one folder, and
 * reads or labels that file for an answer. open_served_file resolves both folder and request to
 * canonical paths, has path_below reduce them to a relative rest, then checks and opens that rest
 * starting from a descriptor of the folder. The file type is tested by name and again on the open
 * descriptor, because the name can change hands in between. ServedFile carries the descriptor from
 * there and closes it unless release() hands it on.
 */
#include "server/files/served_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

namespace orvo::server {

namespace fs = std::filesystem;
using types::CoreError;

namespace {

// realpath needs the whole path to exist, so a missing file and a dangling link both come back as
// none; the errno is not passed on.
std::optional<fs::path> real_path(const fs::path& p) {
    char buf[PATH_MAX];
    if (::realpath(p.c_str(), buf) == nullptr) return std::nullopt;
    return fs::path(buf);
}

// Opens `rest` (relative, links already resolved) below the folder `dir_fd`
// so that no component can lead outside it, even one replaced by a link
// after it was resolved.
int open_beneath(int dir_fd, const fs::path& rest, int flags) {
#if defined(SYS_openat2) && defined(RESOLVE_BENEATH)
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_SYMLINKS;
    int fd = static_cast<int>(::syscall(SYS_openat2, dir_fd, rest.c_str(), &how, sizeof how));
    // ENOSYS means the kernel lacks the call, and EPERM is what a sandbox filter may answer; these
    // two go on to plain openat. Any other failure, such as EXDEV for a path leading out, is the
    // verdict itself and is returned with errno intact.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return fd;
#endif
    // Older kernels: the path is canonical, so its last component is no link;
    // refusing one there keeps a swapped-in link from being followed.
    return ::openat(dir_fd, rest.c_str(), flags | O_NOFOLLOW);
}

CoreError not_regular() { return CoreError::io(types::IoError::other("not a regular file")); }

}  // namespace

// Whole components are compared, not characters: below "/srv/files", "/srv/files/a/b.txt" gives
// "a/b.txt", while "/srv/files2/x" gives none because "files2" differs from "files". The folder
// itself leaves an empty rest and gives none too.
std::optional<fs::path> path_below(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *f) return std::nullopt;
    }
    fs::path rest;
    for (; p != path.end(); ++p) rest /= *p;
    if (rest.empty()) return std::nullopt;
    return rest;
}

std::string_view served_content_type(const fs::path& path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 23> kTypes{{
        {".md", "text/plain; charset=utf-8"},
        {".markdown", "text/plain; charset=utf-8"},
        {".txt", "text/plain; charset=utf-8"},
        {".log", "text/plain; charset=utf-8"},
        {".csv", "text/plain; charset=utf-8"},
        {".typ", "text/plain; charset=utf-8"},
        {".js", "application/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".html", "text/html; charset=utf-8"},
        {".json", "application/json; charset=utf-8"},
        {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {".pdf", "application/pdf"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".svg", "image/svg+xml"},
        {".mp4", "video/mp4"},
        {".webm", "video/webm"},
        {".mov", "video/quicktime"},
    }};
    // Only the last extension counts, so "a.tar.gz" is looked up as ".gz", and a name like ".md"
    // has no extension at all; both end as octet-stream.
    const std::string ext = path.filename().extension().string();
    for (const auto& [e, type] : kTypes) {
        if (e == ext) return type;
    }
    return "application/octet-stream";
}

ServedFile::ServedFile(int fd, std::uint64_t size, fs::path canonical)
    : fd_(fd), size_(size), canonical_(std::move(canonical)) {}

// The source is left with -1, so its destructor closes nothing and the descriptor keeps one owner.
ServedFile::ServedFile(ServedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), canonical_(std::move(other.canonical_)) {}

ServedFile& ServedFile::operator=(ServedFile&& other) noexcept {
    // Without this test a self-move would close the descriptor and then keep its stale number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        canonical_ = std::move(other.canonical_);
    }
    return *this;
}

ServedFile::~ServedFile() {
    if (fd_ >= 0) ::close(fd_);
}

int ServedFile::release() { return std::exchange(fd_, -1); }

std::expected<ServedFile, CoreError> open_served_file(const fs::path& files_dir, std::string_view requested) {
    // c_str() ends at the first NUL, so the system calls would look at a shorter name than the one
    // requested.
    if (requested.find('\0') != std::string_view::npos) return std::unexpected(CoreError::not_found());
    const fs::path joined = requested.starts_with('/') ? fs::path(requested) : files_dir / fs::path(requested);
    auto real = real_path(joined);
    if (!real) return std::unexpected(CoreError::not_found());
    // The folder may itself be reached through links, so it is resolved as well; otherwise the
    // comparison would fail for files that are inside it.
    auto root = real_path(files_dir);
    if (!root) return std::unexpected(CoreError::not_found());
    fs::path rest;
    if (*real == *root) {
        // A request for the folder itself goes on as ".", which the type check below answers as
        // not a regular file.
        rest = ".";
    } else if (auto below = path_below(*real, *root)) {
        rest = std::move(*below);
    } else {
        return std::unexpected(CoreError::not_found());
    }

    // O_PATH gives a descriptor that serves just as the starting point for the two lookups,
    // without opening the folder for reading.
    const int dir_fd = ::open(root->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return std::unexpected(CoreError::not_found());
    // Looked at before it is opened: opening a device may already act on it.
    struct stat st {};
    if (::fstatat(dir_fd, rest.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ::close(dir_fd);
        return std::unexpected(CoreError::not_found());
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(dir_fd);
        return std::unexpected(not_regular());
    }
    // O_NONBLOCK keeps the open from hanging if a FIFO has taken the name since the check; it is
    // cleared again once the file has proved regular.
    const int fd = open_beneath(dir_fd, rest, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // Saved at once, since close may overwrite errno.
    const int open_errno = errno;
    ::close(dir_fd);
    if (fd < 0) {
        // These codes mean the name vanished, led outside, or had a link or a non-folder put in
        // its way after it was resolved, so the answer is the same as for a missing file.
        if (open_errno == ENOENT || open_errno == EXDEV || open_errno == ELOOP || open_errno == ENOTDIR)
            return std::unexpected(CoreError::not_found());
        return std::unexpected(CoreError::io_errno(open_errno));
    }
    // Wrapped before any further check, so that each early return below closes the descriptor; the
    // size of 0 is replaced at the end.
    ServedFile file(fd, 0, std::move(*real));
    if (::fstat(fd, &st) != 0) return std::unexpected(CoreError::io_errno(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular());
    // A file with a second name may be one outside the folder (a hard link
    // to a key file, say): its name here proves nothing, so it is not served.
    if (st.st_nlink > 1) return std::unexpected(CoreError::not_found());
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // release() empties the temporary owner, so the descriptor passes to the result without being
    // closed here.
    return ServedFile(file.release(), static_cast<std::uint64_t>(st.st_size), file.canonical());
}

std::expected<std::string, CoreError> read_all(ServedFile& file) {
    std::string bytes;
    // The size is the one taken at opening: bytes appended later are not read, and a file that
    // shrank from 10 bytes to 6 yields 6.
    bytes.resize(static_cast<std::size_t>(file.size()));
    std::size_t got = 0;
    while (got < bytes.size()) {
        // pread takes its own offset, so the descriptor's position stays put and a repeated call
        // starts at byte 0 again.
        ssize_t n = ::pread(file.fd(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(CoreError::io_errno(errno));
        }
        if (n == 0) break;  // shrank meanwhile
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

}  // namespace orvo::server
