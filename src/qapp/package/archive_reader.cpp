/*
 * Walks a gzip-compressed tar in memory through libarchive, forward only: next() moves to an
 * entry, and stream_data or read_data then takes that entry's data before the following next().
 * The constructor cannot return an error, so it stores one that next() reports. Entry count and
 * delivered bytes add up in Impl over the reader's whole life and are held against the limits.
 * read_archive_entry drives the same loop to fetch a single entry by name.
 */
#include "qapp/package/archive_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include "core/utf8.h"
#include "qapp/package/envelope.h"

namespace orvo::qapp {

// The handle `a` stays null when the input is refused as not gzip. `bytes` is a view and
// libarchive reads the same memory without copying it, so the caller's buffer must outlive the
// reader.
struct ArchiveReader::Impl {
    archive* a = nullptr;
    std::string_view bytes;
    ArchiveLimits limits;
    std::uint64_t total = 0;
    std::size_t entries = 0;
    bool opened = false;
    std::optional<QappError> open_error;

    std::string message() const {
        const char* m = archive_error_string(a);
        return m ? m : "unreadable archive";
    }
};

namespace {

QappError too_large(const ArchiveLimits& limits) {
    return QappError::extraction("archive unpacks to more than " + std::to_string(limits.max_total_bytes) + " bytes");
}

}  // namespace

// Repeats until none is left: "././a" becomes "a", while "../a" is kept as it is.
std::string_view strip_leading_dot_slash(std::string_view name) {
    while (name.starts_with("./")) name.remove_prefix(2);
    return name;
}

std::string archive_entry_name(std::string_view raw) {
    std::string text = core::to_utf8_lossy(raw);
    return std::string(strip_leading_dot_slash(text));
}

ArchiveReader::ArchiveReader(std::string_view archive_bytes, ArchiveLimits limits) : impl_(std::make_unique<Impl>()) {
    impl_->bytes = archive_bytes;
    impl_->limits = limits;
    if (!is_plain_archive(archive_bytes)) {
        impl_->open_error = QappError::extraction("archive is not gzip-compressed");
        return;
    }
    impl_->a = archive_read_new();
    archive_read_support_filter_gzip(impl_->a);
    archive_read_support_format_tar(impl_->a);
    if (archive_read_open_memory(impl_->a, archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK)
        impl_->open_error = QappError::extraction(impl_->message());
}

ArchiveReader::~ArchiveReader() {
    if (impl_->a) archive_read_free(impl_->a);
}

QappResult<std::optional<ArchiveEntryInfo>> ArchiveReader::next() {
    // Comes before any libarchive call, since the handle may be null here.
    if (impl_->open_error) return std::unexpected(*impl_->open_error);
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(impl_->a, &entry);
    if (rc == ARCHIVE_EOF) return std::optional<ArchiveEntryInfo>{};
    // libarchive's codes fall as severity rises, so a mere warning still yields the entry, while a
    // failed or fatal result ends the reading.
    if (rc < ARCHIVE_WARN) return std::unexpected(QappError::extraction(impl_->message()));
    // Counted before the test: with a cap of 20,000 the 20,000th entry passes and the next is
    // refused.
    if (++impl_->entries > impl_->limits.max_entries)
        return std::unexpected(
            QappError::extraction("archive holds more than " + std::to_string(impl_->limits.max_entries) + " entries"));
    // The UTF-8 form is null when the name cannot be converted; the raw bytes then serve, and
    // archive_entry_name replaces what is invalid.
    const char* path = archive_entry_pathname_utf8(entry);
    if (!path) path = archive_entry_pathname(entry);
    if (!path) return std::unexpected(QappError::extraction("entry without a readable path"));
    // A size the header declares beyond the cap refuses the archive before
    // any of its data is read.
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
        impl_->total + static_cast<std::uint64_t>(archive_entry_size(entry)) > impl_->limits.max_total_bytes)
        return std::unexpected(too_large(impl_->limits));
    ArchiveEntryInfo info;
    info.name = archive_entry_name(path);
    info.is_directory = archive_entry_filetype(entry) == AE_IFDIR;
    info.mode = static_cast<std::uint32_t>(archive_entry_perm(entry));
    // A symbolic link's target is relative to the link's own folder, so its leading "./" stays. A
    // hard link names another entry and is normalised like an entry name, so the two can be
    // compared.
    if (const char* sym =
            archive_entry_symlink_utf8(entry) ? archive_entry_symlink_utf8(entry) : archive_entry_symlink(entry))
        info.symlink_target = core::to_utf8_lossy(sym);
    else if (const char* hard = archive_entry_hardlink_utf8(entry) ? archive_entry_hardlink_utf8(entry)
                                                                   : archive_entry_hardlink(entry))
        info.hardlink_target = archive_entry_name(hard);
    return std::optional<ArchiveEntryInfo>(std::move(info));
}

std::uint64_t ArchiveReader::bytes_consumed() const {
    if (!impl_->a) return 0;
    // Filter -1 is the one nearest the input, so this counts compressed bytes, not unpacked ones.
    // A negative answer becomes 0.
    auto n = archive_filter_bytes(impl_->a, -1);
    return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

// Counts the bytes really unpacked, so the total cap also holds where a header gives no size.
QappStatus ArchiveReader::count(std::size_t n) {
    impl_->total += n;
    if (impl_->total > impl_->limits.max_total_bytes) return std::unexpected(too_large(impl_->limits));
    return {};
}

QappStatus ArchiveReader::stream_data(const std::function<QappStatus(std::string_view)>& sink) {
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int rc = archive_read_data_block(impl_->a, &block, &size, &offset);
        if (rc == ARCHIVE_EOF) return {};
        if (rc < ARCHIVE_WARN) return std::unexpected(QappError::extraction(impl_->message()));
        // Counted before the sink sees the block, so a block that crosses the total cap is never
        // handed on.
        if (auto c = count(size); !c) return c;
        if (size == 0) continue;
        if (auto s = sink(std::string_view(static_cast<const char*>(block), size)); !s) return s;
    }
}

QappResult<std::string> ArchiveReader::read_data() {
    std::string out;
    auto cap = impl_->limits.max_entry_bytes;
    auto s = stream_data([&](std::string_view piece) -> QappStatus {
        // Tested before appending, so the string never grows past the cap; an entry of exactly the
        // cap's size is accepted.
        if (out.size() + piece.size() > cap)
            return std::unexpected(
                QappError::extraction("archive entry larger than " + std::to_string(cap) + " bytes"));
        out.append(piece);
        return {};
    });
    if (!s) return std::unexpected(s.error());
    return out;
}

QappResult<std::string> read_archive_entry(std::string_view archive_bytes, std::string_view wanted,
                                           std::string_view label, ArchiveLimits limits) {
    std::string_view cut = strip_leading_dot_slash(wanted);
    ArchiveReader reader(archive_bytes, limits);
    for (;;) {
        auto entry = reader.next();
        if (!entry) return std::unexpected(entry.error());
        if (!*entry) break;
        // Returns at the first match, so a later entry of the same name is not considered and the
        // rest of the archive stays unread.
        if ((*entry)->name == cut) return reader.read_data();
    }
    return std::unexpected(QappError::not_found(std::string(wanted) + " not found in " + std::string(label)));
}

}  // namespace orvo::qapp
