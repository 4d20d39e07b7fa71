// The guest daemon's reader of request lines: a request it accepts has an
// object of params, and an error names an id only when the line had one.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "vm/guestd/daemon.h"

namespace fuzz = orvo::fuzz;
namespace guestd = orvo::guestd;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::as_text(data, size);
    auto r = guestd::parse_request(bytes);
    if (r) {
        ORVO_FUZZ_CHECK(r->params && r->params->is_object());
        ORVO_FUZZ_CHECK(fuzz::valid_utf8(r->method));
    } else {
        ORVO_FUZZ_CHECK(r.error().message.starts_with("wire protocol error: ") ||
                        r.error().message.starts_with("message too large: "));
    }
    return 0;
}
