#pragma once
// Reading an image file that a prompt names by its path. The path comes
// from a message, not from the user's file dialog, so the file is read only
// when it is plainly the user's own picture:
// - a regular file owned by the user this program runs as;
// - inside the folder the path names, after links are resolved (a link in
//   that folder may point within it, never out of it);
// - at most kMaxPromptImageBytes;
// - whose first bytes are an image of the type its extension names.
// Anything else is not read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::server {

// Largest image file taken from a prompt (20 MiB).
inline constexpr std::uint64_t kMaxPromptImageBytes = 20u << 20;

// Whether `bytes` start like an image of `media_type` ("image/png",
// "image/jpeg", "image/gif", "image/bmp", "image/webp", "image/tiff").
bool has_image_signature(std::string_view media_type, std::string_view bytes);

// The file's bytes when the rules above allow it, else nothing.
std::optional<std::string> read_prompt_image_file(std::string_view path, std::string_view media_type);

}  // namespace orvo::server
