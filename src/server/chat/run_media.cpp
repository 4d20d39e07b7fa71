/*
 * Turns what a run's tools hand over into URLs of the file route. A reference is a web or route
 * URL, an image data URL or a local path, and the resolver tries them in that order. Data URLs and
 * files from outside the data directory end up in its "files" folder, while a file already there
 * is served where it lies. File bytes are compared with the extension before a URL is given out,
 * and a refusal is an empty result, not an exception.
 */
#include "server/chat/run_media.h"

#include <array>
#include <fstream>
#include <system_error>

#include "core/log.h"
#include "core/random.h"
#include "core/text.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "server/chat/image_data_url.h"
#include "server/files/served_files.h"
#include "tools/os/path_checks.h"

namespace orvo::server {
namespace {

namespace fs = std::filesystem;

const core::Logger& log() {
    static const core::Logger l("orvo_server::chat_dispatch");
    return l;
}

// Both lists are in lower case and compared exactly, so an extension has to come from
// path_extension or be lower-cased first. Only the extensions in this one have their bytes
// checked.
constexpr std::array<std::string_view, 9> kMedia{"png", "jpg", "jpeg", "gif", "webp", "svg", "mp4", "mov", "webm"};
// The documents a run may hand on: pages, text, office files and sources.
constexpr std::array<std::string_view, 23> kDocuments{"html", "htm", "md",  "txt", "pdf", "csv", "xls", "xlsx",
                                                      "ppt",  "pptx", "doc", "docx", "json", "js", "ts", "jsx",
                                                      "tsx",  "py",   "rs",  "go",  "sh",  "css", "xml"};

bool is_document_extension(std::string_view ext) {
    for (auto d : kDocuments) {
        if (d == ext) return true;
    }
    return false;
}

// Joins the path's parts with "/" whatever the platform's separator: "sub/a.png" becomes
// "/api/v1/files/sub/a.png". The path must be relative to the "files" folder.
std::string route_url(const fs::path& relative) {
    std::string url(files_route_prefix);
    bool first = true;
    for (const auto& part : relative) {
        if (!first) url += '/';
        url += core::to_utf8_lossy(part.string());
        first = false;
    }
    return url;
}

// True means refused. `shown` is only the name for the log, so a local file is logged as the
// reference gave it, not as its resolved path.
bool reject_if_mismatched(const fs::path& path, std::string_view shown) {
    if (media_signature_matches(path, path_extension(path))) return false;
    log().warn("run-produced media rejected: file bytes don't match its extension (likely a saved error page)",
               {{"path", shown}});
    return true;
}

}  // namespace

bool is_media_extension(std::string_view extension) {
    for (auto m : kMedia) {
        if (m == extension) return true;
    }
    return false;
}

std::string path_extension(const fs::path& path) {
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") return {};
    auto dot = name.rfind('.');
    // A dot at position 0 marks a hidden name, not an extension: ".profile" gives nothing, while
    // "a.tar.GZ" gives "gz".
    if (dot == std::string::npos || dot == 0) return {};
    return core::ascii_lowercase(core::to_utf8_lossy(name.substr(dot + 1)));
}

bool media_signature_matches(const fs::path& path, std::string_view ext) {
    if (!is_media_extension(ext)) return true;
    std::ifstream in(path, std::ios::binary);
    if (!in) return true;  // no verdict without the bytes
    char buf[16];
    in.read(buf, sizeof buf);
    // A file shorter than the buffer sets only the end and fail bits, so it goes on with the bytes
    // it has; an empty file then matches no signature and is refused.
    if (in.bad()) return true;
    const std::string_view b(buf, static_cast<std::size_t>(in.gcount()));
    // The size test comes first because substr throws when the offset lies past the end.
    auto at = [&](std::size_t off, std::string_view sig) { return b.size() >= off + sig.size() && b.substr(off, sig.size()) == sig; };
    if (ext == "jpg" || ext == "jpeg") return at(0, "\xFF\xD8\xFF");
    if (ext == "png") return at(0, "\x89PNG");
    if (ext == "gif") return at(0, "GIF8");
    if (ext == "webp") return b.size() >= 12 && at(0, "RIFF") && at(8, "WEBP");
    if (ext == "webm") return at(0, "\x1A\x45\xDF\xA3");
    // The first four bytes are the size of the opening box, which varies, so the marker is looked
    // for behind them.
    if (ext == "mp4" || ext == "mov") return b.size() >= 8 && at(4, "ftyp");
    // svg
    auto lower = core::ascii_lowercase(core::to_utf8_lossy(b));
    // The tag has to start at the first byte, in upper or lower case; only the 16 bytes read above
    // are looked at.
    return lower.starts_with("<svg") || lower.starts_with("<?xml");
}

std::optional<fs::path> save_data_uri_to_file(const fs::path& data_dir, std::string_view uri) {
    // Only the first 60 bytes are logged, since the URL carries the whole image.
    log().info("save_data_uri_to_file called",
               {{"uri_len", uri.size()}, {"prefix", core::truncate_utf8_bytes(uri, 60)}});
    auto image = decode_image_data_url(uri);
    if (!image) {
        // An unknown header gives none without a warning; other decoding errors are logged.
        if (!image.error().unknown_header)
            log().warn("failed to decode data URI for comm attachment", {{"error", image.error().message}});
        return std::nullopt;
    }
    const fs::path files = data_dir / "files";
    // The error code is not looked at: if the folder could not be made, opening the file below
    // fails and is reported there.
    std::error_code ec;
    fs::create_directories(files, ec);
    const fs::path path = files / ("screenshot-" + core::new_uuid_v4() + "." + image->extension);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(image->bytes.data(), static_cast<std::streamsize>(image->bytes.size()));
    // Closing flushes the buffered bytes, so a write that fails only then, as on a full disk, is
    // still caught by the test below.
    if (out) out.close();
    if (!out) {
        log().warn("failed to save screenshot for comm attachment",
                   {{"error", std::generic_category().message(errno)}, {"path", path}});
        return std::nullopt;
    }
    return path;
}

std::optional<std::string> written_file_reference(std::string_view result) {
    constexpr std::string_view kWrote = "Wrote ";
    constexpr std::string_view kBytesTo = " bytes to ";
    if (!result.starts_with(kWrote)) return std::nullopt;
    auto rest = result.substr(kWrote.size());
    auto digits = rest.find_first_not_of("0123456789");
    // For "Wrote 42 bytes to /tmp/a.html", `rest` starts at "42" and `digits` is 2, which leaves
    // "/tmp/a.html" as the path. Position 0 means there is no number, and npos that nothing
    // follows it.
    if (digits == 0 || digits == std::string_view::npos || !rest.substr(digits).starts_with(kBytesTo))
        return std::nullopt;
    auto path = rest.substr(digits + kBytesTo.size());
    // Further lines of the result are cut off; without a line feed find gives npos and the whole
    // rest is kept.
    path = path.substr(0, path.find('\n'));
    if (path.empty()) return std::nullopt;
    return std::string(path);
}

std::optional<std::string> resolve_media_url(const fs::path& data_dir, std::string_view reference) {
    // These pass through as they are, with no look at whether anything exists behind them.
    if (reference.starts_with("http://") || reference.starts_with("https://") ||
        reference.starts_with(files_route_prefix))
        return std::string(reference);
    std::error_code ec;
    // The weak form also resolves a folder that does not exist yet, as before the first file is
    // saved. Links are resolved here and in `real` below, so that the two paths can be compared.
    const fs::path files = fs::weakly_canonical(data_dir / "files", ec);
    if (ec) return std::nullopt;
    if (reference.starts_with("data:")) {
        auto saved = save_data_uri_to_file(data_dir, reference);
        if (!saved) return std::nullopt;
        if (reject_if_mismatched(*saved, saved->string())) {
            fs::remove(*saved, ec);  // nothing of it stays behind
            return std::nullopt;
        }
        return route_url(saved->filename());
    }

    // A local file: only a media or document file the run may hand on.
    const fs::path given(reference);
    // A relative path would depend on the process's working directory, so it is refused.
    if (!given.is_absolute()) return std::nullopt;
    const std::string ext = path_extension(given);
    const bool media = is_media_extension(ext);
    if (!media && !is_document_extension(ext)) return std::nullopt;
    // Links are resolved before the checks below, so these judge the file that would be read, not
    // the link's own place.
    const fs::path real = fs::weakly_canonical(given, ec);
    if (ec || !fs::is_regular_file(real, ec)) return std::nullopt;
    if (tools::os::check_sensitive_path(real.string(), "read")) return std::nullopt;
    if (reject_if_mismatched(real, reference)) return std::nullopt;
    // This has to come before the data directory test, which would refuse the "files" folder as
    // well because it lies inside.
    if (auto rest = path_below(real, files)) return route_url(*rest);
    const fs::path data = fs::weakly_canonical(data_dir, ec);
    if (ec || path_below(real, data)) return std::nullopt;  // the program's own files stay where they are

    fs::create_directories(files, ec);
    // Pictures get a name of their own, so that an earlier message keeps
    // its picture; documents keep their name (their versions are kept apart).
    std::string name = real.filename().string();
    if (media) name = core::random_hex(8) + "-" + name;
    // A document handed on again under the same name replaces the earlier copy and keeps its URL.
    // A folder that could not be created above shows up as a failed copy.
    fs::copy_file(real, files / name, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::nullopt;
    return route_url(fs::path(name));
}

}  // namespace orvo::server
