/*
 * Binds the file routes to their work: browsing a folder, opening the desktop's dialogs, streaming
 * files from disk, and taking in and giving back attachments. Each handler checks its input first,
 * calls one of the neighbouring modules, and turns a failure into an error response at once, so
 * the later steps work on good values. Files on disk leave through stream_file, which reads them
 * piece by piece, whereas an attachment is answered from a string held in memory. The handlers
 * share the attachment settings and the plugin store, which they capture when they are registered.
 */
#include "server/files/file_handlers.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "config/data_dir.h"
#include "platform/file_dialogs.h"
#include "server/files/folder_listing.h"
#include "server/files/multipart_form.h"
#include "server/files/pdf_preview.h"
#include "server/files/produced_file_serving.h"
#include "server/files/served_files.h"
#include "server/http/handler_glue.h"
#include "tools/os/produced_files.h"
#include "wire/answers.h"
#include "wire/requests.h"

namespace orvo::server {

namespace {

// The buffer of one read, and so about the memory a streamed answer needs here, whatever the
// file's size.
constexpr std::size_t kServeChunkBytes = 256 * 1024;

// The file's bytes straight from its descriptor, with its length up front,
// so a large video never sits in memory whole.
net::Response stream_file(ServedFile file) {
    // The size is taken before the file is moved away and stays fixed for the whole answer, so
    // bytes appended later are not sent and the announced length holds. The callback shares
    // ownership of the file, which keeps it alive after this function has returned.
    const std::uint64_t size = file.size();
    auto open = std::make_shared<ServedFile>(std::move(file));
    auto r = net::Response::streamed(open->content_type(), [open, size](net::StreamWriter& out) {
        std::string chunk(kServeChunkBytes, '\0');
        std::uint64_t sent = 0;
        while (sent < size) {
            // The last read is cut to what is left: a file of 600 KiB goes out as 256, 256 and 88
            // KiB when each read is filled.
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - sent));
            // The offset is given explicitly, so a short read needs no special care: `sent` grows
            // by what arrived and the next turn goes on from there.
            ssize_t n = ::pread(open->fd(), chunk.data(), want, static_cast<off_t>(sent));
            if (n < 0 && errno == EINTR) continue;
            // A read failure or a file cut short ends the answer early: the
            // client sees fewer bytes than announced.
            if (n <= 0) return;
            if (!out.write(std::string_view(chunk.data(), static_cast<std::size_t>(n)))) return;
            sent += static_cast<std::uint64_t>(n);
        }
    });
    r.headers.set("content-length", std::to_string(size));
    return r;
}

// ?preview=pdf (exactly) on a file whose canonical name ends in exactly
// ".ppt" or ".pptx".
bool wants_deck_preview(const net::Request& req, const std::filesystem::path& canonical) {
    auto preview = req.query_param(wire::serve_file_query::preview);
    if (!preview || *preview != "pdf") return false;
    const auto ext = canonical.extension().string();
    return ext == ".ppt" || ext == ".pptx";
}

// The last part named "file": its name (or "upload"), type and bytes.
types::Result<UploadedFile> read_upload_form(std::string_view body, std::string_view boundary) {
    // A later "file" part overwrites all three fields of an earlier one. A form without such a
    // part gives a file with empty fields, not an error.
    MultipartReader form(body, boundary);
    UploadedFile file;
    while (true) {
        auto part = form.next();
        if (!part) {
            const std::string text = "Error parsing `multipart/form-data` request";
            // Broken framing between parts is reported as a validation error, a body that stops
            // inside a part's content as an internal one, both with the same text.
            return std::unexpected(part.error() == FormFailure::Between ? types::CoreError::validation(text)
                                                                        : types::CoreError::internal(text));
        }
        // Two layers are unpacked here: the outer one was the failure handled above, the inner one
        // is empty once the closing delimiter is reached.
        if (!*part) return file;
        if ((*part)->name != "file") continue;
        file.filename = (*part)->filename.value_or("upload");
        file.content_type = (*part)->content_type.value_or("application/octet-stream");
        // The part's content is only a view into the request body, so the bytes are copied to
        // outlive it.
        file.content.assign((*part)->content);
    }
}

// The desktop's open dialog: {"paths": [...]} for files, {"path": p or null}
// for a folder.
net::Response pick(platform::DialogKind kind) {
    auto picked = platform::open_file_dialog(kind);
    if (!picked) {
        // Each of these cases returns, so the code below the switch can rely on a list of paths
        // being there.
        switch (picked.error().kind) {
            case platform::DialogFailure::busy: return error_json_response(409, "a file dialog is already open");
            case platform::DialogFailure::unavailable:
                return error_json_response(503, "native dialog unavailable: no desktop session");
            case platform::DialogFailure::failed: return error_json_response(500, "native dialog failed");
        }
    }
    if (kind == platform::DialogKind::files)
        return json_response(nlohmann::json(wire::answers::PickFileAnswer{.paths = std::move(*picked)}));
    wire::answers::PickFolderAnswer folder;
    // An empty list leaves the path unset, which is how the client gets null instead of a folder.
    if (!picked->empty()) folder.path = picked->front();
    return json_response(nlohmann::json(folder));
}

wire::answers::BrowseFilesAnswer folder_listing_record(const FolderListing& listing) {
    wire::answers::BrowseFilesAnswer out{.path = listing.path};
    out.entries.reserve(listing.entries.size());
    for (const auto& e : listing.entries) {
        out.entries.push_back(
            {.is_dir = e.is_dir, .name = e.name, .path = e.path, .size = static_cast<std::int64_t>(e.size)});
    }
    return out;
}

}  // namespace

// The lambdas hold copies of `files` and of the shared pointer, so both stay valid for as long as
// the handlers are registered.
void register_file_handlers(AttachmentFiles files, std::shared_ptr<qapp::PluginStore> plugins, ApiHandlers& api) {
    api.set("browse_files", [](net::Request& req) {
        auto body = extract_json_body(req);
        if (!body) return std::move(body.error());
        // The home folder is listed when the body is not an object, or its path is absent or not a
        // string; only a body that fails extraction is an error.
        std::string path = "~";
        if (body->is_object()) {
            if (auto it = body->find(wire::browse_files::path); it != body->end() && it->is_string())
                path = it->get<std::string>();
        }
        auto listing = list_folder(path);
        if (!listing) return core_error_response(listing.error());
        return json_response(nlohmann::json(folder_listing_record(*listing)));
    });
    api.set("pick_file", [](net::Request&) { return pick(platform::DialogKind::files); });
    api.set("pick_folder", [](net::Request&) { return pick(platform::DialogKind::folder); });
    api.set("serve_file", [plugins](net::Request& req) {
        auto path = extract_path_param(req);
        if (!path) return std::move(path.error());
        auto data_dir = config::resolve_data_dir();
        if (!data_dir) return core_error_response(data_dir.error());
        const auto files_dir = *data_dir / "files";
        // The file is opened before a preview is considered, so a path that cannot be served never
        // reaches the converter, which is given the canonical path of the opened file.
        auto file = open_served_file(files_dir, *path);
        if (!file) return core_error_response(file.error());
        if (wants_deck_preview(req, file->canonical())) {
            std::error_code ec;
            // When the folder cannot be made canonical, its path is used as it stands. Only the
            // file name of the resulting preview is kept, and it is opened below `files_dir` by
            // the same function as other served files.
            const auto root = std::filesystem::canonical(files_dir, ec);
            auto preview = convert_to_pdf_preview(plugins.get(), file->canonical(), ec ? files_dir : root);
            if (!preview) return error_json_response(503, "preview unavailable: " + preview.error());
            auto pdf = open_served_file(files_dir, ".previews/" + preview->filename().string());
            if (!pdf) return core_error_response(pdf.error());
            return stream_file(std::move(*pdf));
        }
        return stream_file(std::move(*file));
    });
    // A file a tool call wrote, by the id its result gave: never a path the client names.
    api.set("serve_produced_file", [](net::Request& req) {
        auto id = extract_path_param(req);
        if (!id) return std::move(id.error());
        auto file = open_produced_file(tools::os::ProducedFiles::process(), *id);
        if (!file) return core_error_response(file.error());
        auto r = stream_file(std::move(file->file));
        r.headers.set("Content-Disposition", produced_file_disposition(file->name));
        return r;
    });
    api.set("upload_file", [files](net::Request& req) {
        // A missing content type counts as an empty one and fails here with 400. This comes before
        // the size check, so an oversized body that is no form also gets 400 and not 413.
        auto boundary = multipart_boundary(req.header("content-type").value_or(""));
        if (!boundary) return rejection(400, "Invalid `boundary` for `multipart/form-data` request");
        if (req.body.size() > kMaxBodyBytes) {
            return rejection(413, "Failed to buffer the request body: length limit exceeded");
        }
        auto file = read_upload_form(req.body, *boundary);
        if (!file) return core_error_response(file.error());
        auto answer = upload_attachment(files, std::move(*file));
        if (!answer) return core_error_response(answer.error());
        return json_response(nlohmann::json(*answer));
    });
    api.set("serve_comm_file", [files](net::Request& req) {
        auto id = extract_path_param(req);
        if (!id) return std::move(id.error());
        auto bytes = attachment_bytes(files, *id);
        // A failure that carries its own status is answered with it; one without goes through the
        // general mapping of core errors below.
        if (!bytes && bytes.error().status)
            return error_json_response(*bytes.error().status, bytes.error().error.to_string());
        if (!bytes) return core_error_response(bytes.error().error);
        // The client only proposes a type, and attachment_answer_type decides what is sent. `mime`
        // has to stay alive until that call returns, because the argument is a view into it.
        auto mime = req.query_param(wire::serve_comm_file_query::mime);
        auto r = net::Response::text(200, std::move(*bytes),
                                     attachment_answer_type(mime ? std::optional<std::string_view>(*mime) : std::nullopt));
        // The browser may reuse the answer for an hour, while "private" keeps shared caches from
        // storing it.
        r.headers.set("Cache-Control", "private, max-age=3600");
        return r;
    });
}

}  // namespace orvo::server
