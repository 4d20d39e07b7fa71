#include "qapp/package/package_files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "core/fs.h"
#include "core/random.h"
#include "qapp/package/envelope.h"

namespace orvo::qapp {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// openat2 beneath `root`: no "..", no absolute path, no symbolic link on
// the way, so nothing outside the folder can be reached.
int open_beneath(int root, const std::string& rel, int flags, mode_t mode = 0) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    for (;;) {
        long fd = ::syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
        if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
    }
}

// The name's parts, or none when it is absolute or has a ".." part.
std::optional<std::vector<std::string>> safe_parts(std::string_view name) {
    if (name.starts_with('/')) return std::nullopt;
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= name.size()) {
        auto j = name.find('/', i);
        if (j == std::string_view::npos) j = name.size();
        auto part = name.substr(i, j - i);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") parts.emplace_back(part);
        i = j + 1;
    }
    return parts;
}

std::string join(const std::vector<std::string>& parts, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out.empty() ? "." : out;
}

// Makes the first `n` parts as folders beneath root; the last one opened.
QappResult<Fd> make_dirs(int root, const std::vector<std::string>& parts, std::size_t n) {
    Fd dir(open_beneath(root, ".", O_DIRECTORY | O_PATH));
    if (!dir) return std::unexpected(QappError::io_error(last_error()));
    for (std::size_t i = 0; i < n; ++i) {
        if (::mkdirat(dir.get(), parts[i].c_str(), 0777) != 0 && errno != EEXIST)
            return std::unexpected(QappError::io_error(last_error()));
        Fd next(open_beneath(dir.get(), parts[i], O_DIRECTORY | O_PATH | O_NOFOLLOW));
        if (!next) return std::unexpected(QappError::io_error(last_error()));
        dir = std::move(next);
    }
    return dir;
}

// Whether a symbolic link at `parts` (its own name last) pointing at
// `target` reaches, by the text alone, a place beneath the root. Every
// later open goes through open_beneath, which follows no link, so only
// what the link would show to others is at stake.
bool link_stays_inside(const std::vector<std::string>& parts, std::string_view target) {
    if (target.empty() || target.starts_with('/')) return false;
    std::size_t depth = parts.size() - 1;
    std::size_t i = 0;
    while (i <= target.size()) {
        auto j = target.find('/', i);
        if (j == std::string_view::npos) j = target.size();
        auto part = target.substr(i, j - i);
        if (part == "..") {
            if (depth == 0) return false;
            --depth;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        i = j + 1;
    }
    return true;
}

bool executable_by_name(std::string_view name) {
    return name == "app" || name == "binary" || name.starts_with("bin/") || name.starts_with("scripts/");
}

QappStatus write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(QappError::io_error(last_error()));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// A regular file created afresh beneath `dir` (never through a link); an
// earlier file of the same name is replaced.
QappResult<Fd> create_file(int dir, const std::string& leaf) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        Fd fd(open_beneath(dir, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
        if (fd) return fd;
        if (errno != EEXIST || attempt > 0) break;
        struct stat st {};
        if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) break;
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            break;
        }
        if (::unlinkat(dir, leaf.c_str(), 0) != 0) break;
    }
    return std::unexpected(QappError::io_error(last_error()));
}

// A package file mapped read-only; pages already read can be given back,
// so a large package is never resident all at once while it is unpacked.
class MappedFile {
public:
    static QappResult<MappedFile> open(const fs::path& path) {
        Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) return std::unexpected(QappError::io_error(last_error()));
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return std::unexpected(QappError::io_error(last_error()));
        if (!S_ISREG(st.st_mode))
            return std::unexpected(QappError::io_error(std::make_error_code(std::errc::invalid_argument)));
        MappedFile m;
        m.size_ = static_cast<std::size_t>(st.st_size);
        if (m.size_ == 0) return m;
        void* p = ::mmap(nullptr, m.size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
        if (p == MAP_FAILED) return std::unexpected(QappError::io_error(last_error()));
        m.data_ = static_cast<const char*>(p);
        ::madvise(p, m.size_, MADV_SEQUENTIAL);
        return m;
    }
    MappedFile() = default;
    MappedFile(MappedFile&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
    MappedFile& operator=(MappedFile&&) = delete;
    ~MappedFile() {
        if (data_) ::munmap(const_cast<char*>(data_), size_);
    }
    std::string_view view() const { return {data_ ? data_ : "", size_}; }
    // Drops the pages of [from, to) from memory (they read again if needed).
    void release(const char* from, std::size_t length) const {
        if (!data_) return;
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        auto begin = (reinterpret_cast<std::uintptr_t>(from) + page - 1) / page * page;
        auto end = (reinterpret_cast<std::uintptr_t>(from) + length) / page * page;
        if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
    }

private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

// The checked archive of a mapped package; its pages are given back once read.
QappResult<std::string_view> mapped_payload(const MappedFile& file) {
    auto archive = qapp_payload_view(file.view());
    if (!archive) return std::unexpected(archive.error());
    file.release(file.view().data(), file.view().size());
    return *archive;
}

QappResult<std::vector<std::string>> extract_into(std::string_view archive, const fs::path& target,
                                                  ArchiveLimits limits, const MappedFile* mapped);

fs::path sibling(const fs::path& target, std::string_view what) {
    return target.parent_path() /
           ("." + target.filename().string() + "." + std::string(what) + "-" + core::random_hex(8));
}

}  // namespace

QappResult<std::string> read_package_file(const fs::path& path) {
    auto data = core::read_file(path);
    if (!data) return std::unexpected(QappError::io_error(data.error()));
    return std::move(*data);
}

QappResult<std::string> read_qapp_entry(const fs::path& package, std::string_view name) {
    auto file = read_package_file(package);
    if (!file) return std::unexpected(file.error());
    auto archive = read_qapp_payload(*file);
    if (!archive) return std::unexpected(archive.error());
    return read_archive_entry(*archive, name, package.string());
}

QappResult<std::vector<std::string>> extract_archive_into(std::string_view archive, const fs::path& target,
                                                          ArchiveLimits limits) {
    return extract_into(archive, target, limits, nullptr);
}

namespace {

QappStatus copy_all(int from, int to) {
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(from, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(QappError::io_error(last_error()));
        if (n == 0) return {};
        if (auto w = write_all(to, std::string_view(buf, static_cast<std::size_t>(n))); !w) return w;
    }
}

// A link entry kept as a link: a symbolic one only when it points beneath
// the root; a hard one as a copy of the regular file written before under
// that name (so nothing outside the folder can be linked in).
QappStatus make_link(int root, int parent, const std::vector<std::string>& parts, const ArchiveEntryInfo& entry) {
    const std::string& leaf = parts.back();
    if (entry.symlink_target) {
        if (!link_stays_inside(parts, *entry.symlink_target))
            return std::unexpected(
                QappError::extraction("link leaves the target folder: " + entry.name + " -> " + *entry.symlink_target));
        struct stat st {};
        if (::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(st.st_mode))
                return std::unexpected(QappError::io_error(std::make_error_code(std::errc::is_a_directory)));
            if (::unlinkat(parent, leaf.c_str(), 0) != 0) return std::unexpected(QappError::io_error(last_error()));
        }
        if (::symlinkat(entry.symlink_target->c_str(), parent, leaf.c_str()) != 0)
            return std::unexpected(QappError::io_error(last_error()));
        return {};
    }
    auto from_parts = safe_parts(*entry.hardlink_target);
    if (!from_parts || from_parts->empty())
        return std::unexpected(
            QappError::extraction("link leaves the target folder: " + entry.name + " -> " + *entry.hardlink_target));
    Fd from(open_beneath(root, join(*from_parts, from_parts->size()), O_RDONLY | O_NOFOLLOW));
    struct stat st {};
    if (!from || ::fstat(from.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::unexpected(QappError::extraction("hard link to an entry not unpacked before: " + entry.name +
                                                     " -> " + *entry.hardlink_target));
    auto file = create_file(parent, leaf);
    if (!file) return std::unexpected(file.error());
    if (auto c = copy_all(from.get(), file->get()); !c) return c;
    if ((st.st_mode & 0111) != 0 && ::fchmod(file->get(), 0755) != 0)
        return std::unexpected(QappError::io_error(last_error()));
    return {};
}

QappResult<std::vector<std::string>> extract_into(std::string_view archive, const fs::path& target,
                                                  ArchiveLimits limits, const MappedFile* mapped) {
    Fd root(::open(target.c_str(), O_DIRECTORY | O_PATH | O_CLOEXEC));
    if (!root) return std::unexpected(QappError::io_error(last_error()));
    ArchiveReader reader(archive, limits);
    std::vector<std::string> names;
    for (;;) {
        auto next = reader.next();
        if (!next) return std::unexpected(next.error());
        if (!*next) break;
        const ArchiveEntryInfo& entry = **next;
        if (entry.name.empty()) continue;
        auto parts = safe_parts(entry.name);
        if (!parts) return std::unexpected(QappError::extraction("entry escapes the target folder: " + entry.name));
        if (parts->empty()) continue;
        if (entry.is_directory) {
            if (auto d = make_dirs(root.get(), *parts, parts->size()); !d) return std::unexpected(d.error());
            names.push_back(entry.name);
            continue;
        }
        auto parent = make_dirs(root.get(), *parts, parts->size() - 1);
        if (!parent) return std::unexpected(parent.error());
        if (limits.keep_links && (entry.symlink_target || entry.hardlink_target)) {
            if (auto made = make_link(root.get(), parent->get(), *parts, entry); !made)
                return std::unexpected(made.error());
            names.push_back(entry.name);
            continue;
        }
        auto file = create_file(parent->get(), parts->back());
        if (!file) return std::unexpected(file.error());
        int fd = file->get();
        if (auto s = reader.stream_data([fd](std::string_view piece) { return write_all(fd, piece); }); !s)
            return std::unexpected(s.error());
        bool exec = (entry.mode && (*entry.mode & 0111) != 0) || executable_by_name(entry.name);
        if (exec && ::fchmod(fd, 0755) != 0) return std::unexpected(QappError::io_error(last_error()));
        names.push_back(entry.name);
        if (mapped) mapped->release(archive.data(), std::min<std::uint64_t>(reader.bytes_consumed(), archive.size()));
    }
    return names;
}

}  // namespace

QappResult<std::vector<std::string>> extract_archive_file_into(const fs::path& archive_file, const fs::path& target,
                                                               ArchiveLimits limits) {
    auto file = MappedFile::open(archive_file);
    if (!file) return std::unexpected(file.error());
    return extract_into(file->view(), target, limits, &*file);
}

QappResult<std::vector<std::string>> extract_qapp_into(const fs::path& package, const fs::path& target) {
    auto file = MappedFile::open(package);
    if (!file) return std::unexpected(file.error());
    auto archive = mapped_payload(*file);
    if (!archive) return std::unexpected(archive.error());
    return extract_into(*archive, target, {}, &*file);
}

namespace {

// `archive` unpacked into a staging folder beside `target`, which then
// replaces the old folder (restored when the swap fails).
QappResult<fs::path> swap_in_archive(std::string_view archive, const fs::path& target, const MappedFile* mapped) {
    fs::path staging = sibling(target, "staging");
    std::error_code ec;
    if (!fs::create_directory(staging, ec)) return std::unexpected(QappError::io_error(ec ? ec : last_error()));
    auto cleanup = [&] { fs::remove_all(staging, ec); };
    if (auto names = extract_into(archive, staging, {}, mapped); !names) {
        cleanup();
        return std::unexpected(names.error());
    }
    fs::path old;
    if (fs::is_directory(fs::symlink_status(target, ec))) {
        old = sibling(target, "old");
        fs::rename(target, old, ec);
        if (ec) {
            auto err = QappError::io_error(ec);
            cleanup();
            return std::unexpected(err);
        }
    }
    fs::rename(staging, target, ec);
    if (ec) {
        auto err = QappError::io_error(ec);
        std::error_code ignore;
        if (!old.empty()) fs::rename(old, target, ignore);
        cleanup();
        return std::unexpected(err);
    }
    if (!old.empty()) fs::remove_all(old, ec);
    return target;
}

}  // namespace

QappResult<fs::path> extract_qapp(const fs::path& package) {
    fs::path target = package;
    target.replace_extension();
    auto file = MappedFile::open(package);
    if (!file) return std::unexpected(file.error());
    auto archive = mapped_payload(*file);
    if (!archive) return std::unexpected(archive.error());
    return swap_in_archive(*archive, target, &*file);
}

QappResult<fs::path> extract_checked_archive(std::string_view archive, const fs::path& target) {
    return swap_in_archive(archive, target, nullptr);
}

void find_qapp_files(const fs::path& folder, std::vector<fs::path>& out) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    std::vector<fs::directory_entry> entries;
    for (auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
        if (ec) break;
        entries.push_back(*it);
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& e : entries) {
        std::string name = e.path().filename().string();
        std::error_code sec;
        auto st = e.symlink_status(sec);
        if (sec) continue;
        if (fs::is_directory(st)) {
            if (!name.starts_with('.')) find_qapp_files(e.path(), out);
            continue;
        }
        auto dot = name.rfind('.');
        if (dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "qapp") out.push_back(e.path());
    }
}

std::string_view current_platform_key() {
#if defined(__x86_64__)
    return "linux-amd64";
#elif defined(__aarch64__)
    return "linux-arm64";
#else
#error "no platform key for this architecture"
#endif
}

std::string random_hex_token() { return core::random_hex(64); }

}  // namespace orvo::qapp
