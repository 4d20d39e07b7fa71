#pragma once
// The files of the data directory's "files" folder, as the file route
// serves them: a path relative to that folder that never leaves it.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::server {

struct ServedFile {
    std::string bytes;
    std::string content_type;
};

enum class ServedFileError { InvalidPath, NotFound };

// The rest of `path` below `folder` (both in canonical form), component by
// component; none when `path` is not strictly inside it.
std::optional<std::filesystem::path> path_below(const std::filesystem::path& path,
                                                const std::filesystem::path& folder);

// The content type the route answers a file with, by its extension.
std::string_view served_content_type(const std::filesystem::path& path);

// The file at `relative` inside `files_dir`: an empty path, an absolute
// one, a ".." or a NUL in it, and a place outside the folder once links are
// followed, are invalid; anything but a readable regular file is not found.
std::expected<ServedFile, ServedFileError> read_served_file(const std::filesystem::path& files_dir,
                                                            std::string_view relative);

}  // namespace orvo::server
