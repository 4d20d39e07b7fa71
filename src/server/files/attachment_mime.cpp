/*
 * Turns a path into a MIME type by looking up its last extension in a fixed table, with
 * octet-stream as the answer wherever the name yields nothing to look up.
 */
#include "server/files/attachment_mime.h"

#include <array>
#include <string>
#include <utility>

#include "core/text.h"
#include "core/utf8.h"

namespace orvo::server {

namespace {

// Keys are lower case and carry no dot, because the lookup compares them exactly. The array size
// has to match the rows: a larger one would add empty pairs, and a name such as "notes." has an
// empty extension that would match them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
    {"md", "text/markdown"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
    {"pdf", "application/pdf"},
    {"txt", "text/plain"},
    {"log", "text/plain"},
    {"csv", "text/csv"},
    {"json", "application/json"},
    {"html", "text/html"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
}};

}  // namespace

std::string_view attachment_mime_type(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (!core::is_valid_utf8(name)) return "application/octet-stream";
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "application/octet-stream";
    // Only the text after the last dot counts: "Report.PDF" looks up "pdf", while "a.tar.gz" looks
    // up "gz" and falls through to octet-stream.
    const std::string ext = core::ascii_lowercase(name.substr(dot + 1));
    for (const auto& [e, type] : kTypes) {
        if (e == ext) return type;
    }
    return "application/octet-stream";
}

}  // namespace orvo::server
