#include "server/chat/prompt_image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace orvo::server {
namespace {

// `file` lies below `folder` (both canonical).
bool inside(const std::filesystem::path& file, const std::filesystem::path& folder) {
    auto f = file.begin();
    for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
        if (d->empty()) continue;  // a trailing separator
        if (f == file.end() || *f != *d) return false;
    }
    return f != file.end();
}

// Closes the descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

bool has_image_signature(std::string_view media_type, std::string_view b) {
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    if (media_type == "image/png") return b.starts_with("\x89PNG\r\n\x1a\n");
    if (media_type == "image/jpeg") return b.size() >= 3 && at(0) == 0xFF && at(1) == 0xD8 && at(2) == 0xFF;
    if (media_type == "image/gif") return b.starts_with("GIF87a") || b.starts_with("GIF89a");
    // The 14-byte file header and the size member of the bitmap header.
    if (media_type == "image/bmp") return b.size() >= 18 && b.starts_with("BM");
    if (media_type == "image/webp") return b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP";
    if (media_type == "image/tiff") {
        return b.starts_with(std::string_view("II*\0", 4)) || b.starts_with(std::string_view("MM\0*", 4));
    }
    return false;
}

std::optional<std::string> read_prompt_image_file(std::string_view path, std::string_view media_type) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path named(path);
    fs::path folder = named.parent_path();
    if (folder.empty()) folder = ".";
    const auto real_folder = fs::canonical(folder, ec);
    if (ec) return std::nullopt;
    const auto real = fs::canonical(named, ec);
    if (ec || !inside(real, real_folder)) return std::nullopt;

    // The resolved path names no link any more; one swapped in meanwhile
    // is not followed, and a FIFO never blocks the open.
    Fd file{::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0) return std::nullopt;
    struct stat st{};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kMaxPromptImageBytes) return std::nullopt;

    // Read one byte past the size seen, so a file that grew is refused too.
    std::string data(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(file.fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got != static_cast<std::size_t>(st.st_size)) return std::nullopt;
    data.resize(got);
    if (!has_image_signature(media_type, data)) return std::nullopt;
    return data;
}

}  // namespace orvo::server
