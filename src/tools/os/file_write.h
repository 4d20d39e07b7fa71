#pragma once
// How the file tools store a whole file: replaced through a flushed
// temporary file in the same folder, so a failure or crash never leaves it
// half-written.
#include <optional>
#include <string>
#include <string_view>

namespace orvo::tools::os {

// Writes `data` in place: create (0666 before the umask) or truncate, or
// append. The error number on failure.
std::optional<int> write_in_place(const std::string& path, std::string_view data, bool append);

// Replaces the file with `data` through a temporary file in the same folder
// (flushed, then renamed over it). The old file's mode (and owner, when we
// may set it) carries over; a new file gets 0666 before the umask. A link
// is written through to its target; a file with several hard links, or one
// that is not a regular file, is written in place so the other names keep
// seeing it. The error number on failure.
std::optional<int> write_replacing(const std::string& path, std::string_view data);

}  // namespace orvo::tools::os
