/*
 * Builds a ZIP archive in a memory source through libzip, then reads that source back as a string.
 * The packed bytes are written when the archive is closed, so read_source() must come after that.
 * Failures come back as libzip's text, copied before its holder is released.
 */
#include "render/zip_pack.h"

#include <cstdio>

#include <zip.h>

namespace orvo::render {

namespace {

std::string error_text(zip_error_t* error) {
    std::string text = zip_error_strerror(error);
    zip_error_fini(error);
    return text;
}

// Reads a closed archive's whole source.
std::expected<std::string, std::string> read_source(zip_source_t* source) {
    if (zip_source_open(source) < 0) return std::unexpected(error_text(zip_source_error(source)));
    std::string bytes;
    char buf[65536];
    zip_int64_t n = 0;
    while ((n = zip_source_read(source, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<std::size_t>(n));
    const bool failed = n < 0;
    std::string why = failed ? zip_error_strerror(zip_source_error(source)) : "";
    zip_source_close(source);
    if (failed) return std::unexpected(why);
    return bytes;
}

}  // namespace

std::expected<std::string, std::string> zip_in_memory(const std::vector<ZipEntry>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (source == nullptr) return std::unexpected(error_text(&error));
    zip_t* archive = zip_open_from_source(source, ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        zip_source_free(source);
        return std::unexpected(error_text(&error));
    }
    zip_error_fini(&error);
    zip_source_keep(source);  // kept past zip_close, which writes into it
    for (const ZipEntry& entry : entries) {
        // The last 0 leaves the bytes owned by the entry, and libzip reads them only in zip_close,
        // so entries must stay unchanged until then.
        zip_source_t* data = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
        // The archive takes over data only when the add succeeds. A name used twice fails here, as
        // no overwrite flag is given.
        if (data == nullptr || zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8) < 0) {
            if (data != nullptr) zip_source_free(data);
            std::string why = zip_strerror(archive);
            zip_discard(archive);
            zip_source_free(source);
            return std::unexpected(why);
        }
    }
    if (zip_close(archive) < 0) {
        std::string why = zip_strerror(archive);
        // A failed close leaves the archive open, so it still has to be discarded.
        zip_discard(archive);
        zip_source_free(source);
        return std::unexpected(why);
    }
    auto bytes = read_source(source);
    zip_source_free(source);
    return bytes;
}

}  // namespace orvo::render
