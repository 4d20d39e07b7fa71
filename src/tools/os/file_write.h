#pragma once
// How the file tools store a file at a place already opened and judged
// (checked_place.h): in place, or replaced through a flushed temporary file
// in the same folder, so a failure or crash never leaves it half-written.
// Every step goes through the folder's descriptor and never follows a link
// in the file's name.
#include <optional>
#include <string_view>

namespace orvo::tools::os {

struct WriteTarget;

// Writes `data` in place: create (0666 before the umask) or truncate, or
// append. The error number on failure.
std::optional<int> write_in_place(const WriteTarget& target, std::string_view data, bool append);

// Replaces the file with `data` through a temporary file in the same folder
// (flushed, then renamed over it). The old file's mode (and owner, when we
// may set it) carries over; a new file gets 0666 before the umask. A file
// with several hard links, or one that is not a regular file, is written in
// place so the other names keep seeing it. The error number on failure.
std::optional<int> write_replacing(const WriteTarget& target, std::string_view data);

}  // namespace orvo::tools::os
