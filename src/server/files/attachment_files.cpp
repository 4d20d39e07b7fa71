/*
 * Keeps uploaded attachments as files in the uploads folder, sends them on to the cloud when a
 * client can be made, and reads them back by id. An upload is written locally first, so a missing
 * or failing cloud still leaves an answer with the local id. After a cloud upload the local copy
 * is renamed to the cloud id's prefix, to match the id the client is given. Reading tries the
 * local copy first and the cloud only when none is found.
 */
#include "server/files/attachment_files.h"

#include <nlohmann/json.hpp>

#include <system_error>
#include <utility>

#include "comm/cloud/cloud_client.h"
#include "comm/cloud/cloud_files.h"
#include "comm/comm_plugin.h"
#include "config/data_dir.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/uuid.h"
#include "server/attachments/inbound_attachments.h"
#include "server/files/served_files.h"

namespace orvo::server {

namespace fs = std::filesystem;
using types::CoreError;

namespace {

const core::Logger& files_log() {
    static const core::Logger l("orvo_server::handlers::files");
    return l;
}


// The first eight characters of an id (the whole id when shorter).
std::string id_prefix(std::string_view id) { return std::string(id.substr(0, 8)); }

// The client's name cut to its last component, so a stored name never
// names a folder.
std::string name_part(std::string_view filename) {
    auto slash = filename.find_last_of('/');
    return std::string(slash == std::string_view::npos ? filename : filename.substr(slash + 1));
}

// A header value may hold no control characters and nothing past ASCII.
bool header_safe(std::string_view v) {
    for (unsigned char c : v) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

}  // namespace

// Creates the missing folder levels; an existing folder is fine. An empty result means the data
// directory is unknown or the folder could not be made.
std::optional<fs::path> uploads_dir() {
    auto data = config::resolve_data_dir();
    if (!data) return std::nullopt;
    fs::path dir = *data / "files" / "uploads";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir, ec)) return std::nullopt;
    return dir;
}

// Neither length nor hyphen places are checked, so "ab-12" passes as well as a full UUID. No slash
// or dot gets through, which matters because the id's start becomes part of a file name.
bool is_attachment_file_id(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '-') return false;
    }
    return true;
}

types::Result<wire::answers::UploadFileAnswer> upload_attachment(const AttachmentFiles& files, UploadedFile file) {
    if (file.content.empty()) return std::unexpected(CoreError::validation("no file provided"));
    const std::string local_id = core::new_uuid_v4();
    const std::string name = name_part(file.filename);
    auto dir = uploads_dir();
    if (!dir) return std::unexpected(CoreError::internal("cannot open the uploads directory"));
    // A NUL byte would end the name early once the path reaches the system as a C string.
    if (name.find('\0') != std::string::npos) return std::unexpected(CoreError::validation("invalid file name"));
    // An id starting 1f2e3d4c and the client name a/b.png give 1f2e3d4c-b.png.
    const fs::path copy = *dir / (id_prefix(local_id) + "-" + name);
    // A name too long for a file name of this system is the caller's fault.
    if (copy.filename().native().size() > 255) return std::unexpected(CoreError::validation("invalid file name"));
    // Mode 0600 lets only the owner read or write the copy.
    if (auto written = core::write_file_atomic(copy, file.content, 0600); !written)
        return std::unexpected(CoreError::internal(written.error().message()));

    // This must be built before the upload below moves the content out, or the size would be lost.
    // It carries the client's full filename, not the cut one.
    const wire::answers::UploadFileAnswer local{.file_id = local_id,
                                                .filename = file.filename,
                                                .mime_type = file.content_type,
                                                .size = static_cast<std::int64_t>(file.content.size()),
                                                .url = "/api/v1/comm-files/" + local_id};
    if (!files.store) return local;
    auto client = comm::cloud_client_from_settings(*files.store, files.cloud_api_url);
    if (!client) {
        files_log().debug("not signed in; attachment is local-only", {{"error", client.error().text()}});
        return local;
    }
    auto attachment = comm::upload_file(**client, std::move(file.content), file.filename, file.content_type);
    if (!attachment) {
        files_log().warn("kinn upload failed; attachment is local-only", {{"error", attachment.error()}});
        return local;
    }
    // With a cloud id that fails the check, the copy keeps its local name. The new prefix has at
    // most 8 characters, so the name cannot outgrow the limit tested above. A failed rename is
    // only logged, since the cloud upload has already succeeded.
    if (is_attachment_file_id(attachment->file_id)) {
        std::error_code ec;
        fs::rename(copy, *dir / (id_prefix(attachment->file_id) + "-" + name), ec);
        if (ec) files_log().warn("could not re-key local attachment copy", {{"error", ec.message()}});
    }
    const comm::Attachment& a = *attachment;
    // Widens an unsigned 32-bit count to the answer's signed 64-bit type; a missing one stays
    // missing.
    auto count = [](const std::optional<std::uint32_t>& n) -> std::optional<std::int64_t> {
        if (!n) return std::nullopt;
        return *n;
    };
    return wire::answers::UploadFileAnswer{.duration = a.duration,
                                           .file_id = a.file_id,
                                           .filename = a.filename,
                                           .height = count(a.height),
                                           .mime_type = a.mime_type,
                                           .size = static_cast<std::int64_t>(a.size),
                                           .thumbnail_url = a.thumbnail_url,
                                           .url = a.url,
                                           .width = count(a.width)};
}

std::expected<std::string, CloudFailure> attachment_bytes(const AttachmentFiles& files, std::string_view id) {
    if (!is_attachment_file_id(id)) return std::unexpected(CoreError::validation("invalid file id"));
    if (auto dir = uploads_dir()) {
        // Once a local copy is found, a failure to open or read it is the answer; the cloud is not
        // asked instead.
        if (auto local = find_local_upload(*dir, id)) {
            auto file = open_served_file(*dir, local->filename().string());
            if (!file) {
                const auto& e = file.error();
                return std::unexpected(CoreError::internal(e.kind() == CoreError::Kind::Io ? e.io_error().description
                                                                                           : e.to_string()));
            }
            auto bytes = read_all(*file);
            if (!bytes) return std::unexpected(CoreError::internal(bytes.error().io_error().description));
            return bytes;
        }
    }
    if (!files.store) return std::unexpected(CloudFailure(CoreError::internal("not connected to OrvoAI"), 409));
    auto client = comm::cloud_client_from_settings(*files.store, files.cloud_api_url);
    if (!client) return std::unexpected(cloud_client_failure(client.error()));
    auto bytes = comm::fetch_file(**client, id, files.max_fetched_bytes);
    if (!bytes) {
        if (bytes.error().is(comm::FileFetchError::Kind::TooLarge))
            return std::unexpected(CoreError::internal("fetch failed: file too large"));
        return std::unexpected(CoreError::internal(std::move(bytes.error().message)));
    }
    return std::move(*bytes);
}

// The asked type is kept only for images, video and audio: image/png stays, text/html becomes
// application/octet-stream. SVG is left out because it can carry script, and the prefix test also
// covers image/svg+xml. The match is case-sensitive, so IMAGE/PNG gets the fallback.
std::string attachment_answer_type(std::optional<std::string_view> asked) {
    if (asked && header_safe(*asked) && !asked->starts_with("image/svg") &&
        (asked->starts_with("image/") || asked->starts_with("video/") || asked->starts_with("audio/")))
        return std::string(*asked);
    return "application/octet-stream";
}

}  // namespace orvo::server
