#pragma once
// The base64 image data URLs that tools hand back (screenshots, generated
// pictures): the header, matched exactly, names the type; the payload is
// strict base64 (canonical padding, no white space, no spare bits).
#include <expected>
#include <string>
#include <string_view>

namespace orvo::server {

struct ImageDataUrl {
    std::string extension;  // "jpeg", "png" or "webp"
    std::string bytes;
};

struct ImageDataUrlError {
    bool unknown_header = false;  // not a JPEG, PNG or WebP base64 data URL
    std::string message;          // the decoder's text for a bad payload
};

std::expected<ImageDataUrl, ImageDataUrlError> decode_image_data_url(std::string_view url);

}  // namespace orvo::server
