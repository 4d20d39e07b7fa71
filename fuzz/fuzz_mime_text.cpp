// Mail bytes through the header and body decoders: UTF-8 text out, never a
// crash. The first line is the Content-Type, the second the transfer
// encoding, the rest the body; the whole input is also read as a header.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/utf8.h"
#include "fuzz_support.h"
#include "net/mime_text.h"

namespace fuzz = orvo::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    const std::string_view text = fuzz::as_text(data, size);
    const std::string words = orvo::net::decode_header_words(text);
    ORVO_FUZZ_CHECK(orvo::core::is_valid_utf8(words));
    const std::string value = orvo::net::mime_header_value(text, "Content-Type");
    ORVO_FUZZ_CHECK(value.size() <= text.size());

    const auto first = text.find('\n');
    const std::string_view type = text.substr(0, first);
    const std::string_view rest = first == std::string_view::npos ? std::string_view{} : text.substr(first + 1);
    const auto second = rest.find('\n');
    const std::string_view encoding = rest.substr(0, second);
    const std::string_view body = second == std::string_view::npos ? std::string_view{} : rest.substr(second + 1);
    const std::string decoded = orvo::net::decode_mime_body(type, encoding, body);
    ORVO_FUZZ_CHECK(orvo::core::is_valid_utf8(decoded));
    return 0;
}
