#pragma once
// Replacing a plain executable in place and starting the new one in the
// same process.
#include <expected>
#include <filesystem>

#include "updater/update_error.h"

namespace orvo::updater {

// `target` + ".old".
std::filesystem::path backup_path_of(const std::filesystem::path& target);

// The new bytes go to a temporary file beside `target` (fsync'd, 0755),
// the current file is kept as the backup, and the temporary file is renamed
// over the target, so the target path always names a whole program. On a
// failure the target is untouched: Message "replace binary: IO error: ...".
std::expected<void, UpdateError> replace_executable(const std::filesystem::path& downloaded,
                                                    const std::filesystem::path& target);

// execve of `target` with this process's own arguments and the environment
// it was started with; descriptors from 3 up are closed on exec, the signal
// mask emptied and SIGPIPE back to default first. Returns only on failure:
// Message "execve failed: ...".
std::expected<void, UpdateError> restart_in_place(const std::filesystem::path& target);

}  // namespace orvo::updater
