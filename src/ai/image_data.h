#pragma once
// Image references as providers receive them: sniffing a media type and
// loading a reference (a data URL, or a file in one of our own folders) as a
// media type with base64 text.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::ai {

// Largest base64 text accepted for one image (5 MiB).
inline constexpr std::size_t max_image_base64_bytes = 5'242'880;

// "image/png", "image/jpeg", "image/gif" or "image/webp" from the first
// bytes; none for anything else.
std::optional<std::string> image_media_type(std::string_view bytes);

struct ImageData {
    std::string media_type;
    std::string data;  // base64
};

// A data URL gives its media type and payload (not decoded); http and https
// references give none (remote images are never fetched). Any other text is
// a local path, read only when it lies inside one of the folders given to
// set_local_image_folders (after resolving links); elsewhere it gives none,
// so a path planted in tool output cannot upload the user's files.
std::optional<ImageData> decode_data_url(std::string_view reference);

// The folders whose images may be read by path (the program's screenshot
// and temporary folders). Empty, the default: only data URLs are accepted.
void set_local_image_folders(std::vector<std::filesystem::path> folders);

// Standard base64 with "=" padding.
std::string base64_encode(std::string_view bytes);

}  // namespace orvo::ai
