#pragma once
// The answer to a fetch of a file a tool call wrote (tools/os/produced_files.h),
// by the id it was registered under: the file opened without following a
// link in its name and served only while it is still the file registered
// (same device and inode), with the file route's content type and a
// Content-Disposition that shows a PDF or a picture in place and offers
// every other type (a page, an office file) as a download, so that nothing
// it holds runs as a page of the program's own origin.
#include <expected>
#include <string>
#include <string_view>

#include "server/files/served_files.h"
#include "types/error.h"

namespace orvo::tools::os {
class ProducedFiles;
}

namespace orvo::server {

struct ProducedFileOpen {
    ServedFile file;
    std::string name;  // the registered name, as the tool's answer gave it
};

// The registered file, open; NotFound for an id never given out, a file
// gone or replaced since, or one that is no regular file.
std::expected<ProducedFileOpen, types::CoreError> open_produced_file(const tools::os::ProducedFiles& files,
                                                                     std::string_view id);

// Whether a file of this name is shown in place (a PDF or a raster
// picture); any other is offered as a download.
bool produced_file_shown_in_place(std::string_view name);

// `inline` for a PDF or a raster picture, else `attachment`, with the
// name as an ASCII fallback (quotes, backslashes and control bytes
// replaced) and in full (RFC 5987, UTF-8, percent-encoded).
std::string produced_file_disposition(std::string_view name);

}  // namespace orvo::server
