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

// For the files a first start makes: while deferral is on (see
// defer_first_file_flushes), a `path` that does not exist yet is written as
// write_file_atomic writes it but not flushed to disk now, so that a first
// start does not wait on the disk once per file; a process that ends at any
// point still leaves no file or the whole one, and flush_first_files() puts
// it on disk later. An existing `path`, or any write while deferral is off,
// is write_file_atomic's. The flush opens and closes the file: never for
// one this process holds POSIX locks on (a database), since a close drops
// them.
[[nodiscard]] std::expected<void, std::error_code> write_first_file(const std::filesystem::path& path,
                                                                    std::string_view data, mode_t mode);
// Turns the deferral on for the whole process.
void defer_first_file_flushes();
// Flushes every file write_first_file left unflushed, and their folders,
// and turns the deferral off.
void flush_first_files();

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
