#pragma once
// The media and documents a chat run's tools produce, as URLs the local
// file route serves ("/api/v1/files/" and a path inside the data
// directory's "files" folder). Web links and file-route URLs pass through;
// an image data URL becomes a new file there; a local file is taken only
// when it has a media or document extension, lies outside the data
// directory (or inside its "files" folder) and is no sensitive path, and
// only when its first bytes match what a media extension promises.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::server {

inline constexpr std::string_view files_route_prefix = "/api/v1/files/";

// Whether the extension (lower case, without the dot) names a picture or a video.
bool is_media_extension(std::string_view extension);

// The lower-cased extension of a path's final name; empty without one
// (also for a name that only begins with a dot).
std::string path_extension(const std::filesystem::path& path);

// Whether the first bytes of the file match its media extension. True for
// other extensions and when the file cannot be read.
bool media_signature_matches(const std::filesystem::path& path, std::string_view extension);

// Decodes an image data URL into a new "screenshot-{uuid}.{ext}" file in
// the "files" folder of `data_dir`; the path written, or none.
std::optional<std::filesystem::path> save_data_uri_to_file(const std::filesystem::path& data_dir,
                                                           std::string_view uri);

// The file a finished tool call wrote, as its own result names it ("Wrote
// {n} bytes to {path}"); none for every other result.
std::optional<std::string> written_file_reference(std::string_view result);

// The servable URL of one reference, or none when it cannot (or must not)
// be served.
std::optional<std::string> resolve_media_url(const std::filesystem::path& data_dir, std::string_view reference);

}  // namespace orvo::server
