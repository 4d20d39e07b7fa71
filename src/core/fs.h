#pragma once
// Whole-file reads and crash-safe writes.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <sys/types.h>

namespace orvo::core {

// Replaces `path` with `data` so that readers see either the old file or the
// whole new one, never a part: the data goes to a temporary file in the same
// folder that carries `mode` from the moment it exists (a secret is never
// readable by others, not even briefly), is flushed to disk and renamed over
// `path`. The folder must exist. On failure nothing is left behind and the
// old file is unchanged.
[[nodiscard]] std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path,
                                                                     std::string_view data, mode_t mode);

// Writes every byte of `data` to `fd`, going on after an interrupted or a
// short write: nothing, or the errno of the write that failed.
std::optional<int> write_all(int fd, std::string_view data);

// Creates the file `path` with `mode` and writes `data` to it. An existing
// name is never replaced or followed (a link there fails with EEXIST); a
// file that could not be written whole is removed. Nothing, or the errno of
// the step that failed.
[[nodiscard]] std::optional<int> write_new_file(const std::filesystem::path& path, std::string_view data, mode_t mode);

// Makes `dir` a folder of this user: created 0700 when missing; an existing
// one must be a real folder (a link gives ENOTDIR) owned by this user
// (else EPERM), narrowed to 0700 when `narrow` is set. Nothing, or an errno.
std::optional<int> ensure_own_dir(const std::filesystem::path& dir, bool narrow);

// Reads a whole file as bytes.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

}  // namespace orvo::core
