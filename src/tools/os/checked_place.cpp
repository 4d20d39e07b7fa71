#include "tools/os/checked_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace orvo::tools::os {

namespace {

constexpr int kMaxLinkHops = 40;

std::unexpected<PlaceFailure> failure(PlaceFailure::Stage stage, int error) {
    return std::unexpected(PlaceFailure{stage, error, {}});
}

std::unexpected<PlaceFailure> refused(std::string text) {
    return std::unexpected(PlaceFailure{PlaceFailure::Stage::refused, 0, std::move(text)});
}

std::string joined(std::string_view dir, std::string_view name) {
    std::string out(dir);
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        if (j > i) out.emplace_back(path.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

std::optional<std::string> link_text(int dir, const std::string& name) {
    std::string buf(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(dir, name.c_str(), buf.data(), buf.size());
    if (n < 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

// The folders of `folders`, opened one by one from `start`; a missing one
// is created (when allowed) once the place below it has been judged.
std::expected<FileDescriptor, PlaceFailure> open_folders(FileDescriptor start, const std::vector<std::string>& folders,
                                                         const std::string& name, bool create,
                                                         const PlaceCheck& check) {
    FileDescriptor dir = std::move(start);
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const char* folder = folders[i].c_str();
        FileDescriptor next(::openat(dir.get(), folder, O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!next.valid() && errno == ENOENT && create) {
            auto here = descriptor_path(dir.get());
            if (!here) return failure(PlaceFailure::Stage::folder, errno ? errno : ENOENT);
            std::string place = *here;
            for (std::size_t k = i; k < folders.size(); ++k) place = joined(place, folders[k]);
            if (auto refusal = check(joined(place, name))) return refused(std::move(*refusal));
            if (::mkdirat(dir.get(), folder, 0777) != 0 && errno != EEXIST)
                return failure(PlaceFailure::Stage::folder, errno);
            next = FileDescriptor(::openat(dir.get(), folder, O_PATH | O_DIRECTORY | O_CLOEXEC));
        }
        if (!next.valid()) return failure(PlaceFailure::Stage::folder, errno);
        dir = std::move(next);
    }
    return dir;
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<int> FileDescriptor::close() {
    if (fd_ < 0) return std::nullopt;
    const int rc = ::close(std::exchange(fd_, -1));
    if (rc != 0) return errno;
    return std::nullopt;
}

std::optional<std::string> descriptor_path(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string buf(PATH_MAX, '\0');
    const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size() || buf[0] != '/') return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

std::expected<std::string, int> read_descriptor(int fd) {
    std::string out;
    char chunk[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, chunk, sizeof chunk, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) return out;
        out.append(chunk, static_cast<std::size_t>(n));
        at += n;
    }
}

std::expected<OpenedFile, PlaceFailure> open_for_reading(const std::string& path, const PlaceCheck& check) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return failure(PlaceFailure::Stage::file, errno);
    auto real = descriptor_path(fd.get());
    if (!real) return failure(PlaceFailure::Stage::file, errno ? errno : ENOENT);
    if (auto refusal = check(*real)) return refused(std::move(*refusal));
    return OpenedFile{std::move(fd), std::move(*real)};
}

std::expected<WriteTarget, PlaceFailure> open_write_target(const std::string& path, bool create_folders,
                                                           const PlaceCheck& check) {
    std::string current = path;
    bool create = create_folders;
    for (int hop = 0;; ++hop) {
        std::vector<std::string> folders = components(current);
        if (current.empty() || current.back() == '/' || folders.empty()) {
            return failure(PlaceFailure::Stage::file, EISDIR);
        }
        const std::string name = folders.back();
        folders.pop_back();
        if (name == "." || name == "..") return failure(PlaceFailure::Stage::file, EISDIR);
        FileDescriptor start(::open(current.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!start.valid()) return failure(PlaceFailure::Stage::folder, errno);
        auto dir = open_folders(std::move(start), folders, name, create, check);
        if (!dir) {
            // Only a walk that may make folders fails at the folders' stage;
            // the folder of a link's target is part of reaching the file.
            if (!create && dir.error().stage == PlaceFailure::Stage::folder)
                dir.error().stage = PlaceFailure::Stage::file;
            return std::unexpected(std::move(dir.error()));
        }
        auto dir_path = descriptor_path(dir->get());
        if (!dir_path) return failure(PlaceFailure::Stage::folder, errno ? errno : ENOENT);
        struct stat st {};
        if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            // The link's target, judged where it leads.
            if (hop + 1 >= kMaxLinkHops) return failure(PlaceFailure::Stage::file, ELOOP);
            auto target = link_text(dir->get(), name);
            if (!target || target->empty()) return failure(PlaceFailure::Stage::file, errno ? errno : ENOENT);
            current = target->front() == '/' ? *target : joined(*dir_path, *target);
            create = false;
            continue;
        }
        if (auto refusal = check(joined(*dir_path, name))) return refused(std::move(*refusal));
        return WriteTarget{std::move(*dir), std::move(*dir_path), name};
    }
}

}  // namespace orvo::tools::os
