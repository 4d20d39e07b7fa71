#pragma once
// Whole-file reads and crash-safe writes.
#include <expected>
#include <filesystem>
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
std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path, std::string_view data,
                                                       mode_t mode);

// Reads a whole file as bytes.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

}  // namespace orvo::core
