#include "server/chat/image_data_url.h"

#include <array>

#include "core/encoding.h"

namespace orvo::server {

std::expected<ImageDataUrl, ImageDataUrlError> decode_image_data_url(std::string_view url) {
    struct Header {
        std::string_view text;
        std::string_view extension;
    };
    static constexpr std::array kHeaders{
        Header{"data:image/jpeg;base64,", "jpeg"},
        Header{"data:image/png;base64,", "png"},
        Header{"data:image/webp;base64,", "webp"},
    };
    for (const auto& h : kHeaders) {
        if (!url.starts_with(h.text)) continue;
        auto bytes = core::decode_base64(url.substr(h.text.size()));
        if (!bytes) return std::unexpected(ImageDataUrlError{false, bytes.error().message()});
        return ImageDataUrl{std::string(h.extension), std::move(*bytes)};
    }
    return std::unexpected(ImageDataUrlError{true, {}});
}

}  // namespace orvo::server
