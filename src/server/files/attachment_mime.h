#pragma once
// The MIME type a file is uploaded with when it goes to a conversation as an
// attachment, by the lower-cased extension of its name.
#include <filesystem>
#include <string_view>

namespace orvo::server {

// "application/octet-stream" for an unknown extension and for a name
// without one (also a name whose only dot is its first character).
std::string_view attachment_mime_type(const std::filesystem::path& path);

}  // namespace orvo::server
