#pragma once
// Opening the files that the file tools name so that what is judged is what
// is read or written. A path is only text: a link in it can be turned to
// another place between a check of the text and the use. So a file to read
// is opened first and judged by the real path of the opened descriptor, and
// a file to write is reached through its folder: the folders are opened one
// by one from the root (or the current directory), the opened folder is
// judged by its real path joined with the file's name, and the file is then
// created, replaced or appended to relative to that folder, never following
// a link in its name.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvo::tools::os {

// Owns a descriptor and closes it on every way out.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now; the error number when closing failed.
    std::optional<int> close();

private:
    int fd_ = -1;
};

// The real path of what a descriptor has open, as the kernel keeps it
// (/proc/self/fd); nothing when it cannot be read.
std::optional<std::string> descriptor_path(int fd);

// The whole content from the start; the error number on failure.
std::expected<std::string, int> read_descriptor(int fd);

// Judges the real place that a path was found to reach: the refusal text
// for the model, or nothing when it may be used.
using PlaceCheck = std::function<std::optional<std::string>(const std::string& real_path)>;

// Why a place could not be opened: the check refused it, or a folder on the
// way (opening or creating it) or the file itself failed with `error`.
struct PlaceFailure {
    enum class Stage { refused, folder, file };
    Stage stage = Stage::file;
    int error = 0;
    std::string refusal;
};

struct OpenedFile {
    FileDescriptor fd;
    std::string real_path;
};

// Opens `path` for reading (links followed, never waiting on a pipe) and
// judges the real path of what was opened.
std::expected<OpenedFile, PlaceFailure> open_for_reading(const std::string& path, const PlaceCheck& check);

// A file's place, judged: its folder held open (O_PATH), the folder's real
// path, and the file's name in it, which is not a link when it exists.
struct WriteTarget {
    FileDescriptor dir;
    std::string dir_path;
    std::string name;
};

// Opens the folder of `path`, creating missing folders (0777 before the
// umask) when `create_folders` is set; a folder is created only after the
// place it leads to has been judged. A link as the file's name is followed
// (up to 40 of them), its target's folder opened and judged in turn.
std::expected<WriteTarget, PlaceFailure> open_write_target(const std::string& path, bool create_folders,
                                                           const PlaceCheck& check);

}  // namespace orvo::tools::os
