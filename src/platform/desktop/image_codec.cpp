#include "platform/desktop/image_codec.h"

#include <png.h>
// jpeglib.h needs size_t and FILE declared before it.
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

namespace orvo::platform {

namespace {
// 8K by 8K: larger than any screen, small enough that a forged header
// cannot make us reserve gigabytes.
constexpr std::size_t kMaxPixels = std::size_t{8192} * 8192;
}  // namespace

std::expected<std::string, Error> encode_png(const RgbImage& image) {
    if (image.width <= 0 || image.height <= 0) return std::unexpected("empty picture");
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGB;
    png.flags = PNG_IMAGE_FLAG_FAST;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr))
        return std::unexpected(std::string(png.message));
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.pixels.data(), 0, nullptr))
        return std::unexpected(std::string(png.message));
    out.resize(size);
    return out;
}

namespace {

std::expected<RgbImage, Error> decode_png(std::string_view bytes) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
        return std::unexpected(std::string(png.message));
    png.format = PNG_FORMAT_RGB;  // alpha composed away on black
    RgbImage out;
    out.width = static_cast<int>(png.width);
    out.height = static_cast<int>(png.height);
    const std::size_t size = PNG_IMAGE_SIZE(png);
    if (out.width <= 0 || out.height <= 0 || static_cast<std::size_t>(out.width) * out.height > kMaxPixels) {
        png_image_free(&png);
        return std::unexpected("picture too large");
    }
    out.pixels.resize(size);
    if (!png_image_finish_read(&png, nullptr, out.pixels.data(), 0, nullptr))
        return std::unexpected(std::string(png.message));
    return out;
}

// libjpeg reports errors by calling error_exit; it must not return, so it
// jumps back to the frame that set `back` (which holds no C++ objects).
struct JpegError {
    jpeg_error_mgr base;
    std::jmp_buf back;
    char message[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr info) {
    auto* err = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, err->message);
    std::longjmp(err->back, 1);
}

// A warning (level -1) is corrupt or missing data, which libjpeg would
// paint over in grey for the whole declared size: a few hundred bytes could
// claim 64 million pixels. Such a picture is refused at the first warning;
// the trace messages (levels 1 and up) stay quiet.
void jpeg_warning_fails(j_common_ptr info, int level) {
    if (level < 0) jpeg_fail(info);
}

// Fills `out` (already sized by the caller's retry) or reports the error text.
bool jpeg_decode_into(const unsigned char* data, unsigned long size, JpegError& err, int& width, int& height,
                      unsigned char** rows_out) {
    jpeg_decompress_struct info{};
    info.err = jpeg_std_error(&err.base);
    err.base.error_exit = jpeg_fail;
    err.base.emit_message = jpeg_warning_fails;
    *rows_out = nullptr;
    if (setjmp(err.back)) {
        jpeg_destroy_decompress(&info);
        std::free(*rows_out);
        *rows_out = nullptr;
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, size);
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    width = static_cast<int>(info.output_width);
    height = static_cast<int>(info.output_height);
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    if (width <= 0 || height <= 0 || static_cast<std::size_t>(width) * static_cast<std::size_t>(height) > kMaxPixels) {
        std::strcpy(err.message, "picture too large");
        jpeg_destroy_decompress(&info);
        return false;
    }
    *rows_out = static_cast<unsigned char*>(std::malloc(stride * static_cast<std::size_t>(height)));
    if (!*rows_out) {
        std::strcpy(err.message, "out of memory");
        jpeg_destroy_decompress(&info);
        return false;
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = *rows_out + stride * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

std::expected<RgbImage, Error> decode_jpeg(std::string_view bytes) {
    JpegError err{};
    int width = 0, height = 0;
    unsigned char* rows = nullptr;
    if (!jpeg_decode_into(reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<unsigned long>(bytes.size()), err, width, height, &rows))
        return std::unexpected(std::string(err.message));
    RgbImage out{width, height, {}};
    out.pixels.assign(rows, rows + static_cast<std::size_t>(width) * height * 3);
    std::free(rows);
    return out;
}

bool jpeg_encode_into(const RgbImage& image, int quality, JpegError& err, unsigned char** buffer,
                      unsigned long* size) {
    jpeg_compress_struct info{};
    info.err = jpeg_std_error(&err.base);
    err.base.error_exit = jpeg_fail;
    err.base.emit_message = jpeg_warning_fails;
    if (setjmp(err.back)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, buffer, size);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    const std::size_t stride = static_cast<std::size_t>(image.width) * 3;
    while (info.next_scanline < info.image_height) {
        auto* row = const_cast<JSAMPLE*>(image.pixels.data() + stride * info.next_scanline);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

}  // namespace

std::expected<RgbImage, Error> decode_image(std::string_view bytes) {
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return decode_png(bytes);
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xD8)
        return decode_jpeg(bytes);
    return std::unexpected("The image format could not be determined");
}

std::expected<std::string, Error> encode_jpeg(const RgbImage& image, int quality) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 3)
        return std::unexpected("empty picture");
    JpegError err{};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool ok = jpeg_encode_into(image, std::clamp(quality, 1, 100), err, &buffer, &size);
    std::string out;
    if (ok) out.assign(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    if (!ok) return std::unexpected(std::string(err.message));
    return out;
}

namespace {

// The weights of a triangle filter from `from` samples onto `to`.
struct Tap {
    int first = 0;
    std::vector<float> weights;
};

std::vector<Tap> triangle_taps(int from, int to) {
    std::vector<Tap> taps(static_cast<std::size_t>(to));
    const double scale = static_cast<double>(from) / to;
    const double support = std::max(1.0, scale);
    for (int i = 0; i < to; ++i) {
        const double centre = (i + 0.5) * scale - 0.5;
        const int lo = std::max(0, static_cast<int>(std::floor(centre - support)) + 1);
        const int hi = std::min(from - 1, static_cast<int>(std::ceil(centre + support)) - 1);
        Tap& tap = taps[static_cast<std::size_t>(i)];
        tap.first = lo;
        double sum = 0;
        for (int s = lo; s <= hi; ++s) {
            const double w = std::max(0.0, 1.0 - std::abs((s - centre) / support));
            tap.weights.push_back(static_cast<float>(w));
            sum += w;
        }
        if (tap.weights.empty() || sum <= 0) {
            tap.first = std::clamp(static_cast<int>(std::lround(centre)), 0, from - 1);
            tap.weights.assign(1, 1.0f);
        } else {
            for (auto& w : tap.weights) w = static_cast<float>(w / sum);
        }
    }
    return taps;
}

}  // namespace

RgbImage resize_triangle(const RgbImage& image, int width, int height) {
    width = std::max(1, width);
    height = std::max(1, height);
    const auto xs = triangle_taps(image.width, width);
    const auto ys = triangle_taps(image.height, height);
    // Horizontal pass into floats, then vertical pass into bytes.
    std::vector<float> mid(static_cast<std::size_t>(width) * image.height * 3);
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* src = image.pixels.data() + static_cast<std::size_t>(y) * image.width * 3;
        float* dst = mid.data() + static_cast<std::size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x) {
            const Tap& t = xs[static_cast<std::size_t>(x)];
            float r = 0, g = 0, b = 0;
            for (std::size_t k = 0; k < t.weights.size(); ++k) {
                const std::uint8_t* p = src + (static_cast<std::size_t>(t.first) + k) * 3;
                r += t.weights[k] * p[0];
                g += t.weights[k] * p[1];
                b += t.weights[k] * p[2];
            }
            dst[x * 3] = r;
            dst[x * 3 + 1] = g;
            dst[x * 3 + 2] = b;
        }
    }
    RgbImage out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    for (int y = 0; y < height; ++y) {
        const Tap& t = ys[static_cast<std::size_t>(y)];
        std::uint8_t* dst = out.pixels.data() + stride * y;
        for (std::size_t c = 0; c < stride; ++c) {
            float v = 0;
            for (std::size_t k = 0; k < t.weights.size(); ++k)
                v += t.weights[k] * mid[(static_cast<std::size_t>(t.first) + k) * stride + c];
            dst[c] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
        }
    }
    return out;
}

}  // namespace orvo::platform
