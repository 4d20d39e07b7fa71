// The screen capture's picture pipeline: any bytes give a JPEG that decodes
// again, or the bytes answered as they were.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/desktop/image_codec.h"
#include "tools/desktop/capture_pipeline.h"

namespace fuzz = orvo::fuzz;
namespace desktop = orvo::tools::desktop;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    auto out = desktop::compress_capture(bytes, desktop::capture_quality(size % 2 ? "low" : "medium"));
    if (out.width == 0) {
        ORVO_FUZZ_CHECK(out.bytes == bytes);
    } else {
        ORVO_FUZZ_CHECK(out.media_type == "image/jpeg");
        ORVO_FUZZ_CHECK(out.width <= 1280);
        auto back = orvo::platform::decode_image(out.bytes);
        ORVO_FUZZ_CHECK(back && back->width == out.width && back->height == out.height);
    }
    return 0;
}
