#pragma once
// The files of the data directory's "files" folder, as the file route
// serves them: a path that, once its links are followed, lies inside that
// folder, opened so that a link swapped in meanwhile cannot lead out.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "types/error.h"

namespace orvo::server {

// The rest of `path` below `folder` (both in canonical form), component by
// component; none when `path` is not strictly inside it.
std::optional<std::filesystem::path> path_below(const std::filesystem::path& path,
                                                const std::filesystem::path& folder);

// The content type the route answers a file with, by the extension of its
// name, compared exactly ("PNG" is not "png").
std::string_view served_content_type(const std::filesystem::path& path);

// An open regular file of the folder. Owns its descriptor.
class ServedFile {
public:
    ServedFile(int fd, std::uint64_t size, std::filesystem::path canonical);
    ServedFile(ServedFile&& other) noexcept;
    ServedFile& operator=(ServedFile&& other) noexcept;
    ServedFile(const ServedFile&) = delete;
    ServedFile& operator=(const ServedFile&) = delete;
    ~ServedFile();

    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }
    // The file's path with links resolved: its name decides the content type.
    const std::filesystem::path& canonical() const { return canonical_; }
    std::string_view content_type() const { return served_content_type(canonical_); }
    // Hands the descriptor over; the object then owns none.
    int release();

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::filesystem::path canonical_;
};

// Opens `requested` (a path text; one that begins with "/" stands for
// itself) inside `files_dir`. NotFound for a NUL, a missing file or folder,
// a dangling link, anything outside the folder and a file with more than
// one name (a hard link proves nothing of where it is); Io "not a regular file"
// for a folder, a FIFO or a device, found without blocking on it.
std::expected<ServedFile, types::CoreError> open_served_file(const std::filesystem::path& files_dir,
                                                             std::string_view requested);

// The whole content of an open file (the bodies tests and small callers want).
std::expected<std::string, types::CoreError> read_all(ServedFile& file);

}  // namespace orvo::server
