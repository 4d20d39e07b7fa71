#pragma once
// What a screen capture becomes before the model sees it: unless high
// quality is asked for, the picture is narrowed to the quality's width bound
// and re-encoded as a JPEG; a picture that cannot be decoded or encoded is
// answered as it was read.
//
//   auto c = compress_capture(png_bytes, "low");   // 1920x1080 → 800x450 at 50%
#include <string>
#include <string_view>

namespace orvo::tools::desktop {

struct CaptureQuality {
    int max_width = 1280;
    int jpeg_quality = 65;
};

// "low": 800 wide at 50; any other text (medium, absent, HIGH): 1280 at 65.
CaptureQuality capture_quality(std::string_view quality);

// "image/jpeg" for bytes beginning FF D8, else "image/png".
std::string_view capture_media_type(std::string_view bytes);

struct CompressedCapture {
    std::string bytes;
    std::string media_type;
    std::string text;  // "Screenshot captured (…KB → …KB, WxH Q% JPEG)" or "(N bytes, uncompressed)"
    int width = 0;     // of the encoded picture; 0 when answered as read
    int height = 0;
};

CompressedCapture compress_capture(std::string bytes, CaptureQuality quality);

}  // namespace orvo::tools::desktop
