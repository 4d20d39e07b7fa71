// The libarchive functions the program calls (reading the tar archives of
// package files), taken from the system's libarchive on first use (see
// system_library.h).
#include <archive.h>
#include <archive_entry.h>

#include "app/libs/system_library.h"

namespace {

// The static is set once, even with several threads calling, and keeps a null too: a failed load
// is neither retried nor logged again.
void* libarchive() {
    static void* const lib = orvo::app::system_library("libarchive.so.13");
    return lib;
}

}  // namespace

extern "C" {

// Defined under the library's own name, so the program's calls land here. The real function is
// looked up through the library's handle, which keeps this copy from finding itself.
struct archive* archive_read_new(void) { ORVO_PASS_ON(libarchive, archive_read_new, nullptr); }
int archive_read_free(struct archive* a) { ORVO_PASS_ON(libarchive, archive_read_free, ARCHIVE_FATAL, a); }
int archive_read_support_format_tar(struct archive* a) {
    ORVO_PASS_ON(libarchive, archive_read_support_format_tar, ARCHIVE_FATAL, a);
}
int archive_read_support_filter_gzip(struct archive* a) {
    ORVO_PASS_ON(libarchive, archive_read_support_filter_gzip, ARCHIVE_FATAL, a);
}
int archive_read_open_memory(struct archive* a, const void* bytes, size_t size) {
    ORVO_PASS_ON(libarchive, archive_read_open_memory, ARCHIVE_FATAL, a, bytes, size);
}
// On the fallback `entry` is not written, so callers must check the result before using it.
int archive_read_next_header(struct archive* a, struct archive_entry** entry) {
    ORVO_PASS_ON(libarchive, archive_read_next_header, ARCHIVE_FATAL, a, entry);
}
// As with the header call, `bytes`, `size` and `offset` are set only by the real function.
int archive_read_data_block(struct archive* a, const void** bytes, size_t* size, la_int64_t* offset) {
    ORVO_PASS_ON(libarchive, archive_read_data_block, ARCHIVE_FATAL, a, bytes, size, offset);
}
la_int64_t archive_filter_bytes(struct archive* a, int filter) {
    ORVO_PASS_ON(libarchive, archive_filter_bytes, -1, a, filter);
}
// The fallback never looks at `a`, so it also answers for the null that archive_read_new gives
// when the library is absent.
const char* archive_error_string(struct archive* a) {
    ORVO_PASS_ON(libarchive, archive_error_string, "libarchive is not available", a);
}
// Null is also the library's answer for an entry that is not a symbolic link.
const char* archive_entry_symlink(struct archive_entry* e) {
    ORVO_PASS_ON(libarchive, archive_entry_symlink, nullptr, e);
}
const char* archive_entry_symlink_utf8(struct archive_entry* e) {
    ORVO_PASS_ON(libarchive, archive_entry_symlink_utf8, nullptr, e);
}
const char* archive_entry_hardlink(struct archive_entry* e) {
    ORVO_PASS_ON(libarchive, archive_entry_hardlink, nullptr, e);
}
const char* archive_entry_hardlink_utf8(struct archive_entry* e) {
    ORVO_PASS_ON(libarchive, archive_entry_hardlink_utf8, nullptr, e);
}
__LA_MODE_T archive_entry_perm(struct archive_entry* e) { ORVO_PASS_ON(libarchive, archive_entry_perm, 0, e); }
const char* archive_entry_pathname(struct archive_entry* e) {
    ORVO_PASS_ON(libarchive, archive_entry_pathname, nullptr, e);
}
const char* archive_entry_pathname_utf8(struct archive_entry* e) {
    ORVO_PASS_ON(libarchive, archive_entry_pathname_utf8, nullptr, e);
}
// 0 matches none of the AE_IF* types, so the entry passes for neither a file nor a directory.
__LA_MODE_T archive_entry_filetype(struct archive_entry* e) {
    ORVO_PASS_ON(libarchive, archive_entry_filetype, 0, e);
}
la_int64_t archive_entry_size(struct archive_entry* e) { ORVO_PASS_ON(libarchive, archive_entry_size, 0, e); }
// Tells an unknown size from a real 0 in archive_entry_size; the fallback says unknown.
int archive_entry_size_is_set(struct archive_entry* e) {
    ORVO_PASS_ON(libarchive, archive_entry_size_is_set, 0, e);
}

}  // extern "C"
