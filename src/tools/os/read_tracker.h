#pragma once
// What each conversation last saw of the files it read or wrote, so that a
// write or edit of a file it has not read, or that changed since, is refused.
// At most `kMaxEntries` (conversation, file) pairs are kept: past that the
// pair recorded longest ago is forgotten, and a write to that file from that
// conversation then asks for a read first, as for a file never read.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/bounded_map.h"

namespace orvo::tools::os {

// Modification time in whole milliseconds since the epoch, following links;
// nothing when the status cannot be read or the time lies before the epoch.
std::optional<std::int64_t> file_mtime_ms(const std::string& path);

// One per os tool; shared by every call and thread.
class ReadTracker {
public:
    static constexpr std::size_t kMaxEntries = 4096;

    explicit ReadTracker(std::size_t max_entries = kMaxEntries) : seen_(max_entries) {}

    void record_read(std::string_view session_key, std::string_view path, std::int64_t mtime_ms);
    // The refusal text, or nothing when the write or edit may go ahead.
    std::optional<std::string> check_read_before_write(std::string_view session_key, std::string_view path,
                                                       std::string_view action) const;

private:
    static std::string key(std::string_view session_key, std::string_view path);
    mutable std::mutex mu_;
    core::BoundedMap<std::string, std::int64_t> seen_;
};

}  // namespace orvo::tools::os
