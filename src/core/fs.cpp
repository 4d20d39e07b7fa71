#include "core/fs.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo::core {
namespace {

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void sync_dir(const std::filesystem::path& dir) {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path, std::string_view data,
                                                       mode_t mode) {
    const std::filesystem::path dir = path.parent_path();
    std::string templ = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    // mkostemp creates the file exclusively with mode 0600; fchmod then sets
    // the wanted mode exactly (umask does not apply to it).
    int fd = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    auto fail = [&](std::error_code ec) -> std::expected<void, std::error_code> {
        ::close(fd);
        ::unlink(templ.c_str());
        return std::unexpected(ec);
    };
    if (::fchmod(fd, mode) != 0) return fail(last_error());
    if (!write_all(fd, data)) return fail(last_error());
    if (::fsync(fd) != 0) return fail(last_error());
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
    sync_dir(dir);
    return {};
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    std::string out;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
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
