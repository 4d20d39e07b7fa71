// The multipart form reader: the first line is the request's Content-Type,
// the rest its body. Every part's content lies inside the body, parts come
// in order, and the reader stops.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "server/files/multipart_form.h"

namespace fuzz = orvo::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [type, body] = fuzz::split_first_line(fuzz::as_text(data, size));
    auto boundary = orvo::server::multipart_boundary(type);
    if (!boundary) return 0;
    ORVO_FUZZ_CHECK(!boundary->empty() && boundary->size() <= 70);
    orvo::server::MultipartReader form(body, *boundary);
    const char* last_end = body.data();
    for (std::size_t n = 0;; ++n) {
        ORVO_FUZZ_CHECK(n <= body.size());
        auto part = form.next();
        if (!part || !*part) {
            auto again = form.next();
            ORVO_FUZZ_CHECK(again && !*again);
            break;
        }
        const auto& content = (*part)->content;
        ORVO_FUZZ_CHECK(content.data() >= last_end && content.data() + content.size() <= body.data() + body.size());
        last_end = content.data() + content.size();
    }
    return 0;
}
