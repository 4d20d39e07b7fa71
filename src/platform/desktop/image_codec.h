#pragma once
// Pictures in memory as 8-bit RGB rows, and the few codecs the desktop's
// screen capture needs: PNG out (fast level), PNG or JPEG in, JPEG out, and
// a triangle (linear) resize. Alpha is dropped on reading.
//
//   auto png = platform::encode_png(image);
//   auto back = platform::decode_image(*png);     // format from the leading bytes
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform_error.h"

namespace orvo::platform {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 3, rows top to bottom
};

// PNG at zlib level 1: quick to make, still far smaller than the raw rows.
std::expected<std::string, Error> encode_png(const RgbImage& image);

// PNG (89 50 4E 47) or JPEG (FF D8); anything else, or a broken file, fails
// with the decoder's text.
std::expected<RgbImage, Error> decode_image(std::string_view bytes);

// Baseline JPEG at `quality` (1-100).
std::expected<std::string, Error> encode_jpeg(const RgbImage& image, int quality);

// Linear (triangle filter) resampling to width x height, both at least 1;
// when shrinking, the filter widens with the scale so every source pixel
// counts.
RgbImage resize_triangle(const RgbImage& image, int width, int height);

}  // namespace orvo::platform
