/*
 * Turns the file references of a finished run into uploaded attachments. Each reference is sorted
 * by its form, which decides how its bytes may be read: through the file route's own opener, or as
 * a local path that must first pass the checks in read_local. The bytes then go through one upload
 * helper that appends to the result only on success. A slide deck takes a second pass, converted
 * to PDF and uploaded after the original. A failure is logged and costs only the file or preview
 * concerned, except that an unresolvable data directory ends the call with an empty list.
 */
#include "server/channels/comm_attachments.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "comm/comm_plugin_manager.h"
#include "config/data_dir.h"
#include "core/log.h"
#include "core/utf8.h"
#include "server/chat/run_media.h"
#include "server/files/attachment_mime.h"
#include "server/files/pdf_preview.h"
#include "server/files/served_files.h"
#include "tools/os/path_checks.h"

namespace orvo::server {
namespace {

namespace fs = std::filesystem;

const core::Logger& log() {
    static const core::Logger l("orvo_server::chat_dispatch");
    return l;
}

// An empty file gives an empty string, not an error: inserting nothing sets the fail state of the
// output stream, while only the input's bad state is tested.
std::expected<std::string, std::string> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(std::generic_category().message(errno));
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return std::unexpected(std::string("read failed"));
    return std::move(bytes).str();
}

// A file outside the file route that may go to a conversation: never a
// protected path, never the program's own files.
std::expected<std::string, std::string> read_local(const fs::path& given, const fs::path& data_dir,
                                                   const fs::path& files) {
    std::error_code ec;
    // Links and ".." are resolved first, so the checks below judge the file that would really be
    // read, and the same resolved path is the one opened. A harmless-looking link to a protected
    // file is thus refused by its target.
    const fs::path real = fs::weakly_canonical(given, ec);
    if (ec) return std::unexpected(ec.message());
    if (auto refused = tools::os::check_sensitive_path(real.string(), "read")) return std::unexpected(*refused);
    const fs::path data = fs::weakly_canonical(data_dir, ec);
    // With the data directory at /d, /d/files/a.png passes, /d/state.db is refused, and /tmp/a.png
    // passes because it lies outside /d altogether.
    if (!ec && path_below(real, data) && !path_below(real, fs::weakly_canonical(files, ec)))
        return std::unexpected(std::string("inside the data directory"));
    // Turns away directories, and also pipes and devices, on which reading to the end could block
    // or never finish.
    if (!fs::is_regular_file(real, ec)) return std::unexpected(std::string("not a regular file"));
    return read_whole(real);
}

// The last part of the path, or "file" when there is none to use, as with a path ending in a
// slash. Bytes that are not UTF-8 are replaced, so the name sent is always valid text.
std::string upload_name(const fs::path& path) {
    const fs::path name = path.filename();
    const std::string text = name.string();
    if (text.empty() || text == "." || text == "..") return "file";
    return core::to_utf8_lossy(text);
}

// Judged by the name alone, with an exact lower-case match on what follows the last dot:
// "q3.final.pptx" is a deck, while ".pptx" is not, since a leading dot starts a hidden name and
// not an extension.
bool is_deck(const fs::path& path) {
    const std::string name = path.filename().string();
    if (name == ".." || !core::is_valid_utf8(name)) return false;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    const auto ext = std::string_view(name).substr(dot + 1);
    return ext == "ppt" || ext == "pptx";
}

void upload(comm::CommPluginManager& manager, const std::string& filename, std::string_view mime, std::string bytes,
            std::vector<comm::Attachment>& out, std::string_view failure) {
    auto sent = manager.upload_attachment(filename, mime, std::move(bytes));
    if (sent) {
        out.push_back(std::move(*sent));
    } else {
        log().warn(failure, {{"filename", filename}, {"error", sent.error().to_string()}});
    }
}

}  // namespace

std::vector<comm::Attachment> send_comm_attachments(const std::vector<std::string>& artifact_refs,
                                                    comm::CommPluginManager* manager,
                                                    const qapp::PluginStore* plugins) {
    std::vector<comm::Attachment> out;
    if (artifact_refs.empty() || !manager) return out;
    auto data_dir = config::resolve_data_dir();
    if (!data_dir) {
        log().warn("cannot resolve data dir for comm attachments", {{"error", data_dir.error().to_string()}});
        return out;
    }
    const fs::path files = *data_dir / "files";
    for (const auto& ref : artifact_refs) {
        if (ref.starts_with("http://") || ref.starts_with("https://")) {
            log().warn("skipping remote artifact for comm attachment", {{"url", ref}});
            continue;
        }
        fs::path path;
        std::expected<std::string, std::string> bytes;
        if (ref.size() >= files_route_prefix.size() && ref.starts_with(files_route_prefix)) {
            const std::string_view rest = std::string_view(ref).substr(files_route_prefix.size());
            // The bytes come from the served file opened below; this path supplies the upload's
            // name, its MIME type and the input of the deck conversion.
            path = files / rest;
            // Read only the way the file route serves it: beneath the files
            // folder, no link out of it.
            auto served = open_served_file(files, rest);
            auto read = served ? read_all(*served) : std::expected<std::string, types::CoreError>(
                                                         std::unexpected(std::move(served.error())));
            if (read) {
                bytes = std::move(*read);
            } else {
                bytes = std::unexpected(read.error().to_string());
            }
        } else {
            path = ref;
            bytes = read_local(path, *data_dir, files);
        }
        if (!bytes) {
            log().warn("failed to read run artifact for attachment", {{"path", path}, {"error", bytes.error()}});
            continue;
        }
        const std::string name = upload_name(path);
        upload(*manager, name, attachment_mime_type(path), std::move(*bytes), out,
               "failed to upload run artifact attachment");
        // Reached whether or not the upload above succeeded, so a deck that could not be sent may
        // still be represented by its preview.
        if (!is_deck(path)) continue;
        // The converter works from the path, not from the bytes already read, and hands back the
        // path of a PDF that is read separately.
        auto preview = convert_to_pdf_preview(plugins, path, files);
        if (!preview) {
            log().warn("deck preview generation skipped", {{"filename", name}, {"error", preview.error()}});
            continue;
        }
        auto pdf = read_whole(*preview);
        if (!pdf) {
            log().warn("failed to read deck preview cache", {{"error", pdf.error()}});
            continue;
        }
        // The suffix is added to the full name, so "talk.pptx" gives "talk.pptx.preview.pdf" and
        // the preview shows which deck it belongs to.
        upload(*manager, name + ".preview.pdf", "application/pdf", std::move(*pdf), out,
               "failed to upload deck preview");
    }
    return out;
}

}  // namespace orvo::server
