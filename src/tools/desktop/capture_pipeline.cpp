/*
 * Shrinks a captured picture by decoding it, narrowing it if it is too wide and encoding it as a
 * JPEG. The input bytes are kept untouched until the encoding has succeeded, so both failure paths
 * can still hand them back through as_read, with the media type told from their first bytes.
 */
#include "tools/desktop/capture_pipeline.h"

#include <cmath>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "platform/desktop/image_codec.h"

namespace orvo::tools::desktop {

CaptureQuality capture_quality(std::string_view quality) {
    if (quality == "low") return {800, 50};
    return {1280, 65};
}

std::string_view capture_media_type(std::string_view bytes) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xD8)
        return "image/jpeg";
    return "image/png";
}

namespace {

CompressedCapture as_read(std::string bytes) {
    CompressedCapture out;
    // The type and the size are taken before the move below empties the string.
    out.media_type = std::string(capture_media_type(bytes));
    out.text = fmt::format("Screenshot captured ({} bytes, uncompressed)", bytes.size());
    out.bytes = std::move(bytes);
    return out;
}

}  // namespace

CompressedCapture compress_capture(std::string bytes, CaptureQuality quality) {
    auto image = platform::decode_image(bytes);
    if (!image) {
        spdlog::warn("failed to decode screenshot for compression, returning raw (error: {})", image.error().message());
        return as_read(std::move(bytes));
    }
    if (image->width > quality.max_width) {
        // The height follows the width's ratio: 1920x1080 at 1280 gives 1080 * 1280 / 1920 = 720.
        // A very flat picture, such as 4000x1, would round to 0, hence the floor of one row.
        // Narrower pictures are not enlarged.
        const double h = std::round(static_cast<double>(image->height) * quality.max_width / image->width);
        *image = platform::resize_triangle(*image, quality.max_width, std::max(1, static_cast<int>(h)));
    }
    auto jpeg = platform::encode_jpeg(*image, quality.jpeg_quality);
    if (!jpeg) {
        spdlog::warn("JPEG encode failed, returning raw image (error: {})", jpeg.error().message());
        return as_read(std::move(bytes));
    }
    CompressedCapture out;
    // This reads the JPEG's size, so it must come before the move below. The division truncates:
    // 1023 bytes show as 0KB.
    out.text = fmt::format("Screenshot captured ({}KB → {}KB, {}x{} {}% JPEG)", bytes.size() / 1024, jpeg->size() / 1024,
                           image->width, image->height, quality.jpeg_quality);
    out.bytes = std::move(*jpeg);
    out.media_type = "image/jpeg";
    out.width = image->width;
    out.height = image->height;
    return out;
}

}  // namespace orvo::tools::desktop
