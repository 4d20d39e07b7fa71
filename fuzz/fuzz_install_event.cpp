// The install event of an "installs" message: any bytes read to an event or
// to an error with its text and position; an event's texts are UTF-8.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_support.h"
#include "qapp/install_event.h"

namespace fuzz = orvo::fuzz;
namespace qapp = orvo::qapp;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto e = qapp::parse_install_event(std::span<const std::uint8_t>(data, size));
    if (!e) {
        ORVO_FUZZ_CHECK(!e.error().message.empty());
        ORVO_FUZZ_CHECK(e.error().has_position());
        return 0;
    }
    ORVO_FUZZ_CHECK(fuzz::valid_utf8(e->type));
    ORVO_FUZZ_CHECK(fuzz::valid_utf8(e->tool_id));
    return 0;
}
