#pragma once
// Reading the gzip-compressed tar archive of a package, held in memory, one
// entry after the other (libarchive underneath; ustar, GNU and PAX names).
// Nothing but gzip is accepted, and reading stops at the caps below, so a
// small hostile file cannot fill memory or disk.
//
//   ArchiveReader r(bytes);
//   while (auto e = r.next()) { if (!*e) break; ... r.read_data(cap) ... }
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qapp/qapp_error.h"

namespace orvo::qapp {

struct ArchiveLimits {
    std::uint64_t max_total_bytes = std::uint64_t{1} << 30;  // all entries' data together
    std::size_t max_entries = 20'000;
    std::size_t max_entry_bytes = std::size_t{64} << 20;  // one entry read into memory
    // Unpacking makes links as links (symbolic ones pointing beneath the
    // target, hard ones as copies of an entry written before) instead of
    // empty files; a link reaching outside refuses the archive.
    bool keep_links = false;
};

struct ArchiveEntryInfo {
    std::string name;  // lossy UTF-8, every leading "./" removed
    bool is_directory = false;
    std::optional<std::uint32_t> mode;           // permission bits of the header
    std::optional<std::string> symlink_target;   // as the header gives it
    std::optional<std::string> hardlink_target;  // from the archive's root, leading "./" removed
};

// `name` as entries are compared: invalid UTF-8 replaced by U+FFFD, then
// every leading "./" removed.
std::string archive_entry_name(std::string_view raw);
std::string_view strip_leading_dot_slash(std::string_view name);

class ArchiveReader {
public:
    explicit ArchiveReader(std::string_view archive, ArchiveLimits limits = {});
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    // The next entry, none at the end, or Extraction with the reader's
    // message (not gzip, corrupt, truncated, too many entries).
    QappResult<std::optional<ArchiveEntryInfo>> next();
    // The current entry's data whole; Extraction past max_entry_bytes.
    QappResult<std::string> read_data();
    // The current entry's data in pieces as they come; a false from `sink`
    // stops with its own error (the callback sets it).
    QappStatus stream_data(const std::function<QappStatus(std::string_view)>& sink);

    // How many bytes of the archive the reader has taken in so far.
    std::uint64_t bytes_consumed() const;

private:
    QappStatus count(std::size_t n);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The content of the first entry named `wanted` (leading "./" ignored on
// both sides); NotFound "{wanted} not found in {label}" when none.
QappResult<std::string> read_archive_entry(std::string_view archive, std::string_view wanted, std::string_view label,
                                           ArchiveLimits limits = {});

}  // namespace orvo::qapp
