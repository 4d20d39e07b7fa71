// Image data URLs as a tool may hand them back. Whatever the bytes, the
// decoder answers: a known type with the payload's canonical bytes (their
// encoding gives the payload back exactly), or an error.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/encoding.h"
#include "fuzz_support.h"
#include "server/chat/image_data_url.h"

namespace fuzz = orvo::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    auto image = orvo::server::decode_image_data_url(text);
    if (image) {
        ORVO_FUZZ_CHECK(image->extension == "png" || image->extension == "jpeg" || image->extension == "webp");
        const std::string header = "data:image/" + image->extension + ";base64,";
        ORVO_FUZZ_CHECK(text.starts_with(header));
        ORVO_FUZZ_CHECK(orvo::core::encode_base64(image->bytes) == text.substr(header.size()));
    } else if (!image.error().unknown_header) {
        ORVO_FUZZ_CHECK(!image.error().message.empty());
    }
    return 0;
}
